// SPDX-License-Identifier: MIT
// The fixture for one run against a fresh simulator, and helpers for the images and texts.
#pragma once

#include "RecordingFeedback.h"
#include "SimDevice.h"
#include "TempFiles.h"
#include "run/RunDriver.h"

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
        inputs.flashText = inputs.flashFileName = Image("flash.bin", bytes);
    }
    void BrowseEeprom(const std::vector<std::uint8_t>& bytes)
    {
        inputs.eepromText = inputs.eepromFileName = Image("eeprom.bin", bytes);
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
        return RunProgramming(inputs, feedback);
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

// A run that programs and verifies both memories, its images written into
// `files`, at 115200 baud on `port`.
inline RunInputs BothMemoriesVerified(const TempDir& files, const std::vector<std::uint8_t>& flash,
                                      const std::vector<std::uint8_t>& eeprom, const std::string& port)
{
    WriteFile(files / "flash.bin", flash);
    WriteFile(files / "eeprom.eep", eeprom);
    RunInputs inputs;
    inputs.portName = port;
    inputs.baudText = "115200";
    inputs.flashText = inputs.flashFileName = files / "flash.bin";
    inputs.eepromText = inputs.eepromFileName = files / "eeprom.eep";
    inputs.verify = true;
    return inputs;
}

inline std::vector<std::uint8_t> Fill(std::size_t count, std::uint8_t value = 0xFF)
{
    return std::vector<std::uint8_t>(count, value);
}

}  // namespace quillmar::test
