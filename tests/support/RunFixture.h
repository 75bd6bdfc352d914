// SPDX-License-Identifier: MIT
// The fixture for one run against a fresh simulator, and helpers for the images and texts.
#pragma once

#include "RecordingFeedback.h"
#include "SimDevice.h"
#include "TempFiles.h"
#include "run/RunDriver.h"
#include "run/RunInputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillmar::test {

// One run against a fresh simulator, with the images a test browsed.
class RunFixture : public ::testing::Test {
protected:
    // Records an image as browsed: the field shows the path and the path
    // is what the run opens.
    void BrowseFlash(const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = Image("flash.bin", bytes);
        inputs.memories[Memory::Flash] = {path, path};
    }
    void BrowseEeprom(const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = Image("eeprom.bin", bytes);
        inputs.memories[Memory::Eeprom] = {path, path};
    }
    std::string Image(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        WriteFile(files / name, bytes);
        return files / name;
    }

    SimDevice& StartSim(std::vector<std::string> options = {})
    {
        sim.emplace(std::move(options));
        inputs.portName = sim->Path();
        return *sim;
    }

    RunOutcome Run()
    {
        if (!sim) StartSim();
        if (inputs.baudText.empty()) inputs.baudText = "38400";
        return StartRun(inputs, feedback);
    }

    // Ends the simulator and returns what it received.
    std::vector<std::uint8_t> Received()
    {
        sim->Stop();
        return sim->Received();
    }

    TempDir files;
    RunInputs inputs;
    RecordingFeedback feedback;
    std::optional<SimDevice> sim;
};

// Statuses of one phase, e.g. every "Flash writing... N%" in order.
inline std::vector<std::string> PhaseTexts(const std::vector<std::string>& statuses, const std::string& prefix)
{
    std::vector<std::string> phase;
    for (const std::string& s : statuses)
        if (s.rfind(prefix, 0) == 0) phase.push_back(s);
    return phase;
}

inline std::vector<std::string> AllPercents(const std::string& prefix)
{
    std::vector<std::string> texts;
    for (int p = 0; p <= 100; ++p) texts.push_back(prefix + std::to_string(p) + "%");
    return texts;
}

// The plan of a request a test knows to be good.
inline Plan PlanOf(const PlanRequest& request)
{
    Planned planned = MakePlan(request);
    EXPECT_TRUE(std::holds_alternative<Plan>(planned)) << "the request was refused";
    return std::holds_alternative<Plan>(planned) ? std::get<Plan>(planned) : Plan{};
}

// A plan that programs and verifies both memories, its images written into
// `files`, at 115200 baud.
inline Plan BothMemoriesVerified(const TempDir& files, const std::vector<std::uint8_t>& flash,
                                 const std::vector<std::uint8_t>& eeprom)
{
    WriteFile(files / "flash.bin", flash);
    WriteFile(files / "eeprom.eep", eeprom);
    PlanRequest request;
    request.baud = 115200;
    request.memories[Memory::Flash].image = files / "flash.bin";
    request.memories[Memory::Eeprom].image = files / "eeprom.eep";
    request.verify = true;
    return PlanOf(request);
}

inline std::vector<std::uint8_t> Fill(std::size_t count, std::uint8_t value = 0xFF)
{
    return std::vector<std::uint8_t>(count, value);
}

}  // namespace quillmar::test
