// SPDX-License-Identifier: MIT
// A run's request in JSON, the schema the command line, the library and jobs share: read, refused, written back.
#include "board/Request.h"
#include "run/Reset.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace quillmar;

TEST(Request, ReadsEveryFieldAndWritesItBack)
{
    const auto json = nlohmann::json::parse(R"({
        "port": "/dev/ttyUSB0", "baud": 38400, "flash": "fw.hex",
        "eeprom": {"data_base64": "AQID", "name": "settings.eep"}, "verify": true, "format": "ihex",
        "reset": "D1 W100 D0 W100", "timeout_ms": 250, "retries": 2, "settle_ms": 800,
        "records": "line.sqlite", "station_name": "bench-1", "serial_start": 1000, "serial_at": "0x10",
        "serial_format": "u32be"})");
    std::string why;
    const std::optional<RunRequest> request = RequestFromJson(json, why);
    ASSERT_TRUE(request) << why;
    EXPECT_EQ(request->ports, std::vector<std::string>{"/dev/ttyUSB0"});
    EXPECT_EQ(request->baud, 38400);
    EXPECT_EQ(request->images[Memory::Flash]->path, "fw.hex");
    EXPECT_FALSE(request->images[Memory::Flash]->bytes);
    EXPECT_EQ(request->images[Memory::Eeprom]->bytes, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(request->format, ImageFormat::IntelHex);
    EXPECT_EQ(request->timeoutMs, 250);
    EXPECT_EQ(request->retries, 2);
    EXPECT_EQ(request->serialStart, "1000");

    const PlanRequest plan = PlanRequestOf(*request, false);
    EXPECT_EQ(plan.memories[Memory::Eeprom].image, "settings.eep");
    EXPECT_EQ(plan.greetRetries, 2);
    EXPECT_EQ(plan.replyTimeoutMs, 250);
    EXPECT_EQ(plan.reset.size(), 4u);

    // Written back, it reads as the same request.
    std::string again;
    const std::optional<RunRequest> reread =
        RequestFromJson(nlohmann::json::parse(RequestToJson(*request).dump()), again);
    ASSERT_TRUE(reread) << again;
    EXPECT_EQ(RequestToJson(*reread), RequestToJson(*request));
}

TEST(Request, RefusesWhatCannotBeByItsField)
{
    const struct {
        const char* json;
        std::string why;
    } cases[] = {
        {R"({"prot": "COM1"})", "prot: is not a field of a request"},
        {R"({"baud": 14400})", "baud: 14400 is not a rate quillmar sets; use one of " + RatesOffered()},
        {R"({"baud": "19200"})", "baud: is not a baud rate"},
        {R"({"timeout_ms": 0})", "timeout_ms: 0 is not a time-out; give milliseconds from 1 to 3600000"},
        {R"({"format": "elf"})", "format: elf is not auto, raw or ihex"},
        {R"({"reset": "D2"})", "reset: " + ParseReset("D2").error},
        {R"({"flash": {"data_base64": "AQI"}})", "flash: data_base64 is not base64"},
        {R"({"flash": {"data_base64": "AQID", "path": "x"}})", "flash: has a field path that no image has"},
        {R"({"verify": 1})", "verify: is not true or false"},
        {R"({"read_flash": 3})", "read_flash: is not a file's path, true or false"},
        {R"({"serial_at": "0x10"})", "serial_at: needs serial_start"},
        {R"([1, 2])", "a request is a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string why;
        EXPECT_FALSE(RequestFromJson(nlohmann::json::parse(c.json), why));
        EXPECT_EQ(why, c.why);
    }
}

// A request to run now needs its fields together as the options do; a
// job's settings, whose records join them when the job runs, need not.
TEST(Request, ARunNeedsWhatItsFieldsGoWith)
{
    const struct {
        const char* json;
        std::string why;
    } cases[] = {
        {R"({"serial_start": 1, "eeprom": "e.bin"})", "serial_start: needs records"},
        {R"({"station_name": "bench-1"})", "station_name: needs records"},
        {R"({"serial_start": 1, "records": "r.db"})",
         "serial_start: writes the number into the EEPROM image; give eeprom"},
        {R"({"serial_start": 1, "records": "r.db", "eeprom": "e.bin"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        std::string why;
        const std::optional<RunRequest> request = RequestFromJson(nlohmann::json::parse(c.json), why);
        ASSERT_TRUE(request) << why;
        EXPECT_EQ(RunProblem(*request), c.why);
    }
}

// A read-back kept in no file, for a library's result; its plan reads.
TEST(Request, ReadsIntoNoFile)
{
    std::string why;
    const auto request =
        RequestFromJson(nlohmann::json::parse(R"({"port": "p", "read_flash": true, "read_eeprom": "e.bin"})"), why);
    ASSERT_TRUE(request) << why;
    EXPECT_TRUE(request->readUnsaved[Memory::Flash]);
    EXPECT_TRUE(request->readInto[Memory::Flash].empty());
    EXPECT_EQ(RequestToJson(*request)["read_flash"], true);
    EXPECT_EQ(RequestToJson(*request)["read_eeprom"], "e.bin");
    const Planned planned = MakePlan(PlanRequestOf(*request, false));
    ASSERT_TRUE(std::holds_alternative<Plan>(planned));
    EXPECT_EQ(std::get<Plan>(planned).jobs[Memory::Flash].action, MemoryAction::Read);
    EXPECT_EQ(std::get<Plan>(planned).jobs[Memory::Flash].file, "");
    // Several boards have no one result to read into either.
    const Planned several = MakePlan(PlanRequestOf(*request, true));
    ASSERT_TRUE(std::holds_alternative<Refused>(several));
    EXPECT_EQ(std::get<Refused>(several).refusals.front().rule, RefusalRule::ReadWithSeveralBoards);
}

TEST(Request, Base64BothWays)
{
    for (const std::string text : {"", "QQ==", "QUI=", "QUJD", "AP8Afw=="}) {
        const auto bytes = FromBase64(text);
        ASSERT_TRUE(bytes) << text;
        EXPECT_EQ(Base64(*bytes), text);
    }
    for (const std::string bad : {"A", "QQ=A", "Q===", "QU*D"}) EXPECT_FALSE(FromBase64(bad)) << bad;
}
