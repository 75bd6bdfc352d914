// SPDX-License-Identifier: MIT
// A run's request read from JSON and written as JSON, checked as the command line checks its options.
#include "Request.h"

#include "run/Reset.h"
#include "run/SerialNumber.h"

#include <nlohmann/json.hpp>

namespace quillmar {

namespace {

using Json = nlohmann::json;

// True when the value is a whole number within min and max, both included. A number written with a
// fraction, such as 9600.0, is refused, as JSON holds it as floating point. An unsigned number
// above the signed range turns negative in the conversion, so the callers' minimum of 0 or 1
// refuses it. `out` may be set even when the answer is false.
bool Integer(const Json& value, long long min, long long max, long long& out)
{
    if (!value.is_number_integer()) return false;
    out = value.get<long long>();
    return out >= min && out <= max;
}

// One text or a list of them, into the same vector: "COM3" and ["COM3"] give the same result. What
// the vector held is replaced, and an empty list is accepted and leaves it empty. A bad item
// leaves the earlier ones in `out`, which does no harm as RequestFromJson then drops the whole
// request.
std::string Strings(const Json& value, std::vector<std::string>& out)
{
    if (value.is_string()) {
        out = {value.get<std::string>()};
        return {};
    }
    if (!value.is_array()) return "is not a text or a list of texts";
    out.clear();
    for (const Json& item : value) {
        if (!item.is_string()) return "is not a text or a list of texts";
        out.push_back(item.get<std::string>());
    }
    return {};
}

// "fw.hex", or {"data_base64": "...", "name": "fw.hex"}.
std::string Image(const Json& value, std::optional<ImageSource>& out)
{
    // null asks for no image, the same as leaving the field out.
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (value.is_string()) {
        out = ImageSource{value.get<std::string>(), std::nullopt};
        return {};
    }
    // contains() comes before the lookup: operator[] on a const JSON object must not be given a
    // key that is absent.
    if (!value.is_object() || !value.contains("data_base64") || !value["data_base64"].is_string())
        return "is not a file's path or {\"data_base64\": ...}";
    // Unknown fields are refused here as they are at the top level, so a misspelt "name" is
    // reported and not ignored.
    for (const auto& [key, item] : value.items()) {
        if (key != "data_base64" && key != "name") return "has a field " + key + " that no image has";
    }
    std::optional<std::vector<std::uint8_t>> bytes = FromBase64(value["data_base64"].get<std::string>());
    if (!bytes) return "data_base64 is not base64";
    std::string name;
    if (value.contains("name")) {
        if (!value["name"].is_string()) return "name is not a text";
        name = value["name"].get<std::string>();
    }
    // Bytes that are present, even none of them, mark the image as held in memory; the name is
    // then just for messages.
    out = ImageSource{name, std::move(bytes)};
    return {};
}

std::string Text(const Json& value, std::string& out)
{
    if (!value.is_string()) return "is not a text";
    out = value.get<std::string>();
    return {};
}

// A file's path, or true for a read-back kept in no file (the library's
// result carries its bytes).
std::string ReadInto(const Json& value, RunRequest& r, Memory memory)
{
    // Both settings are cleared first, so that a path and "read but keep in no file" are never set
    // together. false leaves both clear: no read-back.
    r.readInto[memory].clear();
    r.readUnsaved[memory] = false;
    if (value.is_boolean()) {
        r.readUnsaved[memory] = value.get<bool>();
        return {};
    }
    if (!value.is_string()) return "is not a file's path, true or false";
    r.readInto[memory] = value.get<std::string>();
    return {};
}

std::string Flag(const Json& value, bool& out)
{
    if (!value.is_boolean()) return "is not true or false";
    out = value.get<bool>();
    return {};
}

// One field into the request; empty when it is good.
std::string Field(const std::string& key, const Json& value, RunRequest& r)
{
    // Holds the number between Integer's check and the narrower type of the request's field. The
    // limits given to Integer are what make the casts below lose nothing.
    long long n = 0;
    if (key == "port") return Strings(value, r.ports);
    if (key == "ports_matching") return Strings(value, r.portsMatching);
    if (key == "baud") {
        // These bounds merely keep the number within a long, even one of 32 bits. Whether it is a
        // rate that can be used is for RateProblem to say.
        if (!Integer(value, 0, 100'000'000, n)) return "is not a baud rate";
        r.baud = static_cast<long>(n);
        return RateProblem(r.baud, "quillmar");
    }
    if (key == "flash") return Image(value, r.images[Memory::Flash]);
    if (key == "eeprom") return Image(value, r.images[Memory::Eeprom]);
    if (key == "read_flash") return ReadInto(value, r, Memory::Flash);
    if (key == "read_eeprom") return ReadInto(value, r, Memory::Eeprom);
    if (key == "verify") return Flag(value, r.verify);
    if (key == "verify_only") return Flag(value, r.verifyOnly);
    if (key == "format") {
        std::string name;
        if (std::string why = Text(value, name); !why.empty()) return why;
        if (std::string why = FormatProblem(name); !why.empty()) return why;
        // The optional has a value here, as FormatProblem is empty only for names that FormatNamed
        // knows.
        r.format = *FormatNamed(name);
        return {};
    }
    if (key == "reset") {
        if (std::string why = Text(value, r.reset); !why.empty()) return why;
        // The text itself is kept in the request and parsed again by PlanRequestOf; here the parse
        // serves for its error, which is empty when the sequence is good.
        return ParseReset(r.reset).error;
    }
    if (key == "timeout_ms") {
        // Type and range are checked apart so that a number out of range is named in the answer: 0
        // gives "0 is not a time-out; give milliseconds from 1 to 3600000".
        if (!value.is_number_integer()) return "is not a number of milliseconds";
        if (!Integer(value, 1, MaxTimeoutMs, n)) return TimeoutProblem(static_cast<long>(value.get<long long>()));
        r.timeoutMs = static_cast<int>(n);
        return {};
    }
    if (key == "retries") {
        if (!Integer(value, 0, MaxRetries, n))
            return "is not a number of tries; give 0 to " + std::to_string(MaxRetries);
        r.retries = static_cast<int>(n);
        return {};
    }
    if (key == "settle_ms") {
        if (!Integer(value, 0, MaxSettleMs, n))
            return "is not a time in milliseconds; give 0 to " + std::to_string(MaxSettleMs);
        r.settleMs = static_cast<long>(n);
        return {};
    }
    if (key == "records") return Text(value, r.records);
    if (key == "station_name") return Text(value, r.stationName);
    if (key == "serial_start") {
        if (!Integer(value, 0, INT64_MAX, n)) return "is not a serial number of 0 or more";
        // Kept as decimal text, the form the command line's option has, so that both are parsed by
        // the same code later. RequestToJson makes it a number again.
        r.serialStart = std::to_string(n);
        return {};
    }
    if (key == "serial_at") {
        // An address may be a number or a text: 16 becomes "16", while "0x10" is kept as it is and
        // parsed once all fields are in. A number that is negative or over 32 bits falls through
        // to Text, which refuses it because it is not a text.
        if (value.is_number_integer() && Integer(value, 0, UINT32_MAX, n)) {
            r.serialAt = std::to_string(n);
            return {};
        }
        std::string text;
        if (std::string why = Text(value, text); !why.empty()) return "is not an EEPROM address";
        r.serialAt = text;
        return {};
    }
    if (key == "serial_format") {
        std::string text;
        if (std::string why = Text(value, text); !why.empty()) return why;
        // Just the type is checked here. Whether the format exists, and fits with the address, is
        // settled in RequestFromJson after the last field.
        r.serialFormat = text;
        return {};
    }
    return "is not a field of a request";
}

// A character's place is its six-bit value, so the order is fixed by the encoding. Base64 indexes
// it and FromBase64 searches it.
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// Lists the rates of the table that the link can set, in the table's order, by the same two tests
// RateProblem makes, so that a rate offered in its message is also one it accepts.
std::string RatesOffered()
{
    std::string list;
    for (const OfferedRate& offered : OfferedRates)
        if (LinkSetsRate(offered.rate)) list += (list.empty() ? "" : ", ") + std::to_string(offered.rate);
    return list;
}

// A rate must be both in the table and one the link can set; failing either gives the same words.
std::string RateProblem(long rate, const char* program)
{
    for (const OfferedRate& offered : OfferedRates)
        if (offered.rate == rate && LinkSetsRate(rate)) return {};
    return std::to_string(rate) + " is not a rate " + program + " sets; use one of " + RatesOffered();
}

// Both ends are allowed: 1 and 3600000 pass, 0 and 3600001 do not. Field uses the same limits.
std::string TimeoutProblem(long ms)
{
    if (ms >= 1 && ms <= MaxTimeoutMs) return {};
    return std::to_string(ms) + " is not a time-out; give milliseconds from 1 to " + std::to_string(MaxTimeoutMs);
}

std::optional<ImageFormat> FormatNamed(const std::string& name)
{
    if (name == "auto") return ImageFormat::Auto;
    if (name == "raw") return ImageFormat::Raw;
    if (name == "ihex") return ImageFormat::IntelHex;
    return std::nullopt;
}

// The reverse of FormatNamed: a name written by RequestToJson is read back as the same format.
const char* FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Auto: return "auto";
    case ImageFormat::Raw: return "raw";
    case ImageFormat::IntelHex: return "ihex";
    }
    return "auto";
}

std::string FormatProblem(const std::string& name)
{
    return FormatNamed(name) ? std::string() : name + " is not auto, raw or ihex";
}

// Cuts after the first "] ", the end of the tag. Words without one come back whole.
std::string JsonParseProblem(const std::string& what)
{
    const std::size_t tag = what.find("] ");
    return tag == std::string::npos ? what : what.substr(tag + 2);
}

// Stops at the first bad field and names it in `why`, which is left alone on success. The object's
// items come sorted by key, so of several bad fields the first by name is told, whatever the order
// in the text. An empty object is good and gives the defaults.
std::optional<RunRequest> RequestFromJson(const nlohmann::json& json, std::string& why)
{
    if (!json.is_object()) {
        why = "a request is a JSON object";
        return std::nullopt;
    }
    RunRequest request;
    for (const auto& [key, value] : json.items()) {
        if (std::string problem = Field(key, value, request); !problem.empty()) {
            why = key + ": " + problem;
            return std::nullopt;
        }
    }
    // What the serial number's fields are worth together, as the options check it.
    if (request.serialStart) {
        std::string problem;
        if (!ParseSerialField(request.serialFormat.value_or("u16le"), request.serialAt.value_or("0"), problem)) {
            why = "serial_at/serial_format: " + problem;
            return std::nullopt;
        }
    } else if (request.serialAt || request.serialFormat) {
        why = std::string(request.serialAt ? "serial_at" : "serial_format") + ": needs serial_start";
        return std::nullopt;
    }
    return request;
}

// Kept out of RequestFromJson because a job's settings may lack the records until it runs. Of two
// problems the missing records are told first.
std::string RunProblem(const RunRequest& request)
{
    if (request.records.empty() && (request.serialStart || !request.stationName.empty()))
        return std::string(request.serialStart ? "serial_start" : "station_name") + ": needs records";
    if (request.serialStart && !request.images[Memory::Eeprom])
        return "serial_start: writes the number into the EEPROM image; give eeprom";
    return {};
}

// Writes the fields in a fixed order, with the names Field reads. Optional settings are left out
// when unset, so that "not given" is not mistaken for a value: retries of 0 is written, no retries
// is not. An image's sha256 is not written.
nlohmann::ordered_json RequestToJson(const RunRequest& r)
{
    nlohmann::ordered_json j;
    // One port is written as a text, several as a list, none not at all. Strings reads both forms.
    if (r.ports.size() == 1) j["port"] = r.ports.front();
    if (r.ports.size() > 1) j["port"] = r.ports;
    if (!r.portsMatching.empty()) j["ports_matching"] = r.portsMatching;
    j["baud"] = r.baud;
    for (const MemoryFacts& m : Memories) {
        const std::optional<ImageSource>& image = r.images[m.memory];
        if (!image) continue;
        if (image->bytes) {
            j[m.key] = {{"data_base64", Base64(*image->bytes)}};
            // Without a name the field is left out; reading it back gives an empty path again.
            if (!image->path.empty()) j[m.key]["name"] = image->path;
        } else {
            j[m.key] = image->path;
        }
    }
    for (const MemoryFacts& m : Memories) {
        // A path wins over the unsaved flag, should a caller have set both.
        if (!r.readInto[m.memory].empty()) {
            j[std::string("read_") + m.key] = r.readInto[m.memory];
        } else if (r.readUnsaved[m.memory]) {
            j[std::string("read_") + m.key] = true;
        }
    }
    j["verify"] = r.verify;
    if (r.verifyOnly) j["verify_only"] = true;
    j["format"] = FormatName(r.format);
    j["reset"] = r.reset;
    j["timeout_ms"] = r.timeoutMs;
    if (r.retries) j["retries"] = *r.retries;
    if (r.settleMs) j["settle_ms"] = *r.settleMs;
    if (!r.records.empty()) j["records"] = r.records;
    if (!r.stationName.empty()) j["station_name"] = r.stationName;
    if (r.serialStart) {
        std::string ignored;
        // Written as a number where it parses, as Field takes serial_start as a number. Text that
        // does not parse is written as given, so the setting is not lost.
        if (const std::optional<std::int64_t> start = ParseSerialStart(*r.serialStart, ignored)) {
            j["serial_start"] = *start;
        } else {
            j["serial_start"] = *r.serialStart;
        }
    }
    if (r.serialAt) j["serial_at"] = *r.serialAt;
    if (r.serialFormat) j["serial_format"] = *r.serialFormat;
    return j;
}

// Copies the settings into the form the plan checks and fills in what was left open. It reports
// nothing: RequestFromJson has checked a request that came as JSON, and any other caller must
// check its own.
PlanRequest PlanRequestOf(const RunRequest& r, bool severalBoards)
{
    PlanRequest request;
    for (const MemoryFacts& m : Memories) {
        MemoryRequest& memory = request.memories[m.memory];
        if (const std::optional<ImageSource>& image = r.images[m.memory]) {
            // For bytes in memory the path is only a name; `bytes` being set is what tells the two
            // kinds apart.
            memory.image = image->path;
            memory.bytes = image->bytes;
            memory.sha256 = image->sha256;
        }
        memory.readInto = r.readInto[m.memory];
        memory.readUnsaved = r.readUnsaved[m.memory];
    }
    request.format = r.format;
    request.verify = r.verify;
    request.verifyOnly = r.verifyOnly;
    // Set for each plan made here, not taken from the request.
    request.refuseUnverifiable = true;
    request.severalBoards = severalBoards;
    request.baud = r.baud;
    request.replyTimeoutMs = r.timeoutMs;
    // A reset that does not parse leaves PlanRequest's own default in place.
    if (std::optional<ResetSequence> reset = ParseReset(r.reset).sequence) request.reset = *reset;
    // No retries given means 0 here. A front end with another default must fill in the request
    // before this call.
    request.greetRetries = r.retries.value_or(0);
    // A field that cannot be is the front end's to refuse, as its options are.
    std::string ignored;
    if (r.serialStart)
        request.serialField = ParseSerialField(r.serialFormat.value_or("u16le"), r.serialAt.value_or("0"), ignored);
    return request;
}

std::string Base64(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    // Three bytes make four characters, a started group counting in full: 4 bytes give (4 + 2) / 3
    // * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 3) {
        // Packs up to three bytes into 24 bits, the first one highest, with zeros for those
        // missing. The single byte 0x41 gives 0x410000, whose top two six-bit groups are 16 and
        // 16: "QQ", then "==" for the two bytes that are not there.
        const std::uint32_t n = (std::uint32_t{bytes[k]} << 16) | (k + 1 < bytes.size() ? bytes[k + 1] << 8 : 0)
            | (k + 2 < bytes.size() ? bytes[k + 2] : 0);
        text += Alphabet[(n >> 18) & 63];
        text += Alphabet[(n >> 12) & 63];
        text += k + 1 < bytes.size() ? Alphabet[(n >> 6) & 63] : '=';
        text += k + 2 < bytes.size() ? Alphabet[n & 63] : '=';
    }
    return text;
}

// Strict: no line breaks or spaces, and the padding must be there. Empty text is good and gives no
// bytes, which differs from nullopt.
std::optional<std::vector<std::uint8_t>> FromBase64(const std::string& text)
{
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t k = 0; k < text.size(); k += 4) {
        std::uint32_t n = 0;
        int pad = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = text[k + i];
            std::uint32_t v = 0;
            // Padding may stand only as the last one or two characters of the whole text.
            // Elsewhere '=' is looked up like any character and refused, as it is not in the
            // alphabet.
            if (c == '=' && k + 4 == text.size() && i >= 2) {
                ++pad;
            } else if (pad > 0) {
                return std::nullopt;
            } else if (const char* at = std::char_traits<char>::find(Alphabet, 64, c)) {
                v = static_cast<std::uint32_t>(at - Alphabet);
            } else {
                return std::nullopt;
            }
            n = (n << 6) | v;
        }
        // Each '=' takes one byte off the group's three. "QQ==" makes n 0x410000 with two pads, so
        // only the top byte, 0x41, is kept.
        bytes.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return bytes;
}

}  // namespace quillmar
