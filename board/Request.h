// SPDX-License-Identifier: MIT
// What a run is asked for, in one schema: the command line's options, a library's JSON request, a job.
#pragma once

#include "run/Memories.h"
#include "run/Plan.h"
#include "serial/BaudRates.h"
#include "serial/Link.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// An image as a request names it: a file, or bytes held in memory (then
// `path` is only its name in messages, and may be empty).
struct ImageSource {
    std::string path;
    std::optional<std::vector<std::uint8_t>> bytes;
    // A job's: the SHA-256 the bytes as loaded must have (never in a request's JSON).
    std::optional<std::string> sha256{};
};

// Every setting of a run, as values. The command line fills it from its
// options, a library from a JSON request, a job from its file; the names
// in JSON are those of docs/schema.md, each the option's without its
// dashes, in snake case.
struct RunRequest {
    std::vector<std::string> ports;          // "port": one name, or several
    std::vector<std::string> portsMatching;  // "ports_matching": --ports-matching filters
    long baud = DefaultBaudRate;
    PerMemory<std::optional<ImageSource>> images;  // "flash", "eeprom"
    PerMemory<std::string> readInto;               // "read_flash", "read_eeprom": a file
    PerMemory<bool> readUnsaved{};                 // "read_flash": true: read, saved in no file
    bool verify = false;
    bool verifyOnly = false;
    ImageFormat format = ImageFormat::Auto;
    std::string reset = "dtr";  // a strategy's name or a sequence, as given
    int timeoutMs = DefaultReplyTimeoutMs;
    std::optional<int> retries;    // none: the front end's default
    std::optional<long> settleMs;  // "settle_ms": a station's wait before a new board's run
    // The records and the serial number, as --records and --serial-* give them.
    std::string records;
    std::string stationName;
    std::optional<std::string> serialStart;   // as given: decimal
    std::optional<std::string> serialAt;      // as given: decimal or 0x hex
    std::optional<std::string> serialFormat;  // none: u16le
};

// The version of the schema requests, events and results follow
// (docs/schema.md), which the library tells: a field added keeps it, a
// field changed or taken away raises it.
inline constexpr int SchemaVersion = 1;

// The limits a request's numbers keep, the command line's too.
inline constexpr long MaxTimeoutMs = 3'600'000;
inline constexpr int MaxRetries = 100;
inline constexpr long MaxSettleMs = 600'000;

// Words for a setting that cannot be, after its name; empty when it is
// good. The command line checks its options with the same.
// "250000 is not a rate quillmar-cli sets; use one of ...", the program named.
std::string RateProblem(long rate, const char* program = "quillmar-cli");
std::string RatesOffered();           // "1200, 2400, ...": the rates this build's link sets
std::string TimeoutProblem(long ms);  // "0 is not a time-out; give milliseconds from 1 to 3600000"
std::string FormatProblem(const std::string& name);
std::optional<ImageFormat> FormatNamed(const std::string& name);  // "auto", "raw", "ihex"
const char* FormatName(ImageFormat format);

// A JSON request as its fields give it. Fields it does not know are
// refused by name, so that a newer request is never half understood.
// nullopt, with `why` ("baud: 14400 is not a rate ..."), for one that
// cannot be.
std::optional<RunRequest> RequestFromJson(const nlohmann::json& json, std::string& why);

// A JSON parse error's words without nlohmann's "[json.exception.parse_error.101] "
// tag: "parse error at line 1, column 29: syntax error while parsing value ...".
std::string JsonParseProblem(const std::string& what);

// What a request to run now (not a job's settings, which the records join
// when it runs) needs of its fields together, as the options check them:
// empty when it has it ("serial_start: needs records").
std::string RunProblem(const RunRequest& request);

// The request as JSON, every field it sets; images given as bytes as
// {"data_base64": ...}.
nlohmann::ordered_json RequestToJson(const RunRequest& request);

// The plan's request: what the run's core checks before any port opens.
// `severalBoards`: more than one board will run it.
PlanRequest PlanRequestOf(const RunRequest& request, bool severalBoards);

// Base64 as JSON carries bytes (RFC 4648, with padding).
std::string Base64(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> FromBase64(const std::string& text);

}  // namespace quillmar
