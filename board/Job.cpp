// SPDX-License-Identifier: MIT
// A job's file read and checked field by field, written from a request, and summed up in lines.
#include "Job.h"

#include "Refusals.h"
#include "ports/PortFilter.h"
#include "run/RegularFile.h"
#include "run/Sha256.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace quillmar {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Far beyond any job; a file this large is not one.
constexpr std::uint64_t MaxJobSize = 1 << 20;

// The request's settings a job holds, in the order a job is written. The
// rest of a request (the ports, the records, read-backs) is for whoever
// runs the job.
constexpr const char* SettingFields[] = {"baud",         "reset",     "verify",         "timeout_ms",
                                         "retries",      "format",    "ports_matching", "settle_ms",
                                         "serial_start", "serial_at", "serial_format"};

// The match is exact, case included. JobToJson walks the same table, so a field added to it is
// both accepted when a job is read and considered when one is written.
bool IsSetting(const std::string& key)
{
    for (const char* field : SettingFields)
        if (key == field) return true;
    return false;
}

// Takes lower-case digits alone; ImageFrom lowers the text before it asks.
bool IsHexDigest(const std::string& text)
{
    // A SHA-256 is 32 bytes, two digits each.
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// {"path": "fw.hex", "sha256": "..."}; empty when it is good.
std::string ImageFrom(const Json& value, std::optional<JobImage>& out)
{
    if (!value.is_object()) return "is not {\"path\": ..., \"sha256\": ...}";
    // Filled in apart and handed to `out` at the very end, so a refused value leaves `out` as it
    // was.
    JobImage image;
    for (const auto& [key, item] : value.items()) {
        if (key == "path") {
            if (!item.is_string() || item.get<std::string>().empty()) return "path is not a file's path";
            image.path = item.get<std::string>();
        } else if (key == "sha256") {
            if (!item.is_string()) return "sha256 is not 64 hex digits";
            // Lowered so that a hash pasted in capitals is the same text as the lower-case form
            // kept everywhere else: 'B' - 'A' + 'a' is 'b'.
            for (char c : item.get<std::string>()) image.sha256 += c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c;
            if (!IsHexDigest(image.sha256)) return "sha256 is not 64 hex digits";
        } else {
            return "has a field " + key + " that a job's image has not";
        }
    }
    // Asked after the loop because the fields may come in either order; a string still empty here
    // means its field was absent.
    if (image.path.empty()) return "has no path";
    if (image.sha256.empty()) return "has no sha256: a job pins each image by its hash";
    out = image;
    return {};
}

// Returns what is wrong with the name, or an empty string when it is good, as ImageFrom does, so
// JobFromJson can treat both results alike.
std::string NameProblem(const Json& value)
{
    if (!value.is_string()) return "is not a text";
    const std::string name = value.get<std::string>();
    if (name.empty()) return "is empty";
    // The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be
    // negative there and be taken for control characters.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "has a control character";
    return {};
}

// Where an image the job names is: from the job's folder, unless absolute.
std::string Resolved(const std::string& folder, const std::string& path)
{
    const fs::path image(path);
    if (folder.empty() || image.is_absolute()) return path;
    // Works on the text of the path and never looks at the disk: folder "jobs" with "../fw/a.hex"
    // gives "fw/a.hex".
    return (fs::path(folder) / image).lexically_normal().string();
}

// Puts ", " between the texts, so "a" and "b" give "a, b"; an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& texts)
{
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ", ") + text;
    return joined;
}

}  // namespace

// Sorts the fields into the name, the images and the settings, and leaves the settings' own rules
// to RequestFromJson. The images join the request last, once their paths are resolved. The first
// problem found ends the reading with nullopt, and no partly filled job is returned.
std::optional<Job> JobFromJson(const nlohmann::json& json, const std::string& folder, std::string& why)
{
    if (!json.is_object()) {
        why = "a job is a JSON object";
        return std::nullopt;
    }
    // The version first: a newer job's other fields may be ones this build
    // does not know, and it is the version that says why.
    const auto version = json.find("quillmar_job");
    if (version == json.end()) {
        why = "not a Quillmar job: it has no quillmar_job";
        return std::nullopt;
    }
    // A fraction such as 1.0 or a text such as "1" is refused here, as are 0 and negative numbers,
    // before the value is compared with JobVersion.
    if (!version->is_number_integer() || version->get<long long>() < 1) {
        why = "quillmar_job: is not a version of jobs";
        return std::nullopt;
    }
    if (version->get<long long>() > JobVersion) {
        why = "quillmar_job: this job is version " + std::to_string(version->get<long long>())
            + ", made by a newer Quillmar; this one reads version " + std::to_string(JobVersion);
        return std::nullopt;
    }

    Job job;
    // Gathered in an object of their own, so RequestFromJson is never shown the name or the
    // images.
    Json settings = Json::object();
    for (const auto& [key, value] : json.items()) {
        std::string problem;
        if (key == "quillmar_job") continue;
        if (key == "name") {
            problem = NameProblem(value);
            if (problem.empty()) job.name = value.get<std::string>();
        } else if (key == "flash" || key == "eeprom") {
            problem = ImageFrom(value, job.images[key == "flash" ? Memory::Flash : Memory::Eeprom]);
        } else if (IsSetting(key)) {
            settings[key] = value;
        } else {
            problem = "is not a field of a job";
        }
        // The field's name goes in front of its problem, as in "flash: has no path".
        if (!problem.empty()) {
            why = key + ": " + problem;
            return std::nullopt;
        }
    }
    // NameProblem has already refused an empty name, so an empty one here means the field was not
    // in the file.
    if (job.name.empty()) {
        why = "name: missing; a job has a name";
        return std::nullopt;
    }
    if (!job.images[Memory::Flash] && !job.images[Memory::Eeprom]) {
        why = "names no image: a job has a flash and/or an eeprom";
        return std::nullopt;
    }
    std::optional<RunRequest> request = RequestFromJson(settings, why);
    if (!request) return std::nullopt;
    // The parsed filter is dropped; this only checks the text early, while the job is being read.
    // The verdict is whether `why` holds anything, so the caller must pass it in empty.
    for (const std::string& text : request->portsMatching) {
        ParsePortFilter(text, why);
        if (!why.empty()) {
            why = "ports_matching: " + why;
            return std::nullopt;
        }
    }
    if (request->serialStart && !job.images[Memory::Eeprom]) {
        why = "serial_start: writes the number into the EEPROM image; the job has no eeprom";
        return std::nullopt;
    }
    // The request gets the resolved path and the hash to check against, while job.images keeps the
    // path as the file has it.
    for (const MemoryFacts& m : Memories) {
        if (const std::optional<JobImage>& image = job.images[m.memory])
            request->images[m.memory] = ImageSource{Resolved(folder, image->path), std::nullopt, image->sha256};
    }
    job.request = std::move(*request);
    return job;
}

// Reads the file once, then parses and hashes those same bytes. Each refusal starts with the
// file's name, including those that come from JobFromJson.
std::optional<Job> LoadJob(const std::string& file, std::string& why)
{
    // MaxJobSize is 1 << 20, that is 1,048,576 bytes.
    const Image read = ReadRegularFile(file, MaxJobSize);
    switch (read.status) {
    case ImageStatus::Ok: break;
    case ImageStatus::TooLarge:
        why = file + ": " + std::to_string(read.fileSize) + " bytes is not a job's file";
        return std::nullopt;
    default: why = file + ": " + (read.error ? read.error.message() : "not a regular file"); return std::nullopt;
    }
    Json json;
    // The parser reports bad JSON by throwing; it is turned into `why` here, so callers have one
    // way of failing to handle.
    try {
        json = Json::parse(read.bytes.begin(), read.bytes.end());
    } catch (const Json::parse_error& e) {
        why = file + ": not a job (not JSON: " + JsonParseProblem(e.what()) + ")";
        return std::nullopt;
    }
    // A bare file name has no parent, so the folder is empty and Resolved leaves the image paths
    // as they are, relative to the working directory.
    std::optional<Job> job = JobFromJson(json, fs::path(file).parent_path().string(), why);
    if (!job) {
        why = file + ": " + why;
        return std::nullopt;
    }
    // Set here because JobFromJson sees neither the file's name nor its bytes. The hash covers the
    // bytes as stored, so even a change of spacing gives another one.
    job->file = file;
    job->sha256 = Sha256Hex(read.bytes);
    return job;
}

// The ordered JSON type keeps fields as they are added, which puts the version and name first,
// then the images, then the settings in the order of SettingFields.
nlohmann::ordered_json JobToJson(const std::string& name, const PerMemory<std::optional<JobImage>>& images,
                                 const RunRequest& settings)
{
    nlohmann::ordered_json job;
    job["quillmar_job"] = JobVersion;
    job["name"] = name;
    for (const MemoryFacts& m : Memories) {
        if (const std::optional<JobImage>& image = images[m.memory])
            job[m.key] = {{"path", image->path}, {"sha256", image->sha256}};
    }
    // The whole request is turned into JSON and then picked over by SettingFields, so its ports
    // and other fields that a job refuses never reach the file.
    const nlohmann::ordered_json request = RequestToJson(settings);
    for (const char* field : SettingFields) {
        // The number's place and form only go with a number.
        const bool serialDetail = std::string(field) == "serial_at" || std::string(field) == "serial_format";
        if (serialDetail && !settings.serialStart) continue;
        // A setting that RequestToJson left out stays out of the job too.
        if (request.contains(field)) job[field] = request[field];
    }
    return job;
}

// The indent is two spaces. dump throws if a string in the job is not valid UTF-8.
std::string JobText(const nlohmann::ordered_json& job)
{
    return job.dump(2) + "\n";
}

// For a job at /work/jobs/a.qjob, the image /work/fw/b.hex becomes "../fw/b.hex". Neither file has
// to exist, since the relation is worked out from the paths' text.
std::string PathFromJob(const std::string& jobFile, const std::string& image)
{
    std::error_code error;
    // Both paths are made absolute first, so that two relative ones are measured from the same
    // working directory.
    const fs::path folder = fs::absolute(fs::path(jobFile), error).parent_path().lexically_normal();
    const fs::path target = fs::absolute(fs::path(image), error).lexically_normal();
    // Comes back empty when the two share no root, such as two Windows drives; the absolute path
    // is used then.
    const fs::path relative = target.lexically_relative(folder);
    return (relative.empty() ? target : relative).generic_string();
}

// `plan` must be the one made from this job's request: the paths come from the job, but the sizes,
// formats and hashes come from the images the plan loaded.
std::vector<std::string> JobSummary(const Job& job, const Plan& plan)
{
    const RunRequest& r = job.request;
    std::vector<std::string> lines = {"job: " + job.name, "file: " + job.file + ", sha256 " + job.sha256};
    for (const MemoryFacts& m : Memories) {
        const std::shared_ptr<const Image>& image = plan.images[m.memory];
        // Both are dereferenced below, so a memory missing from either the plan or the request
        // gets no line.
        if (!image || !r.images[m.memory]) continue;
        lines.push_back(std::string(m.key) + ": " + r.images[m.memory]->path + ", "
                        + std::to_string(image->bytes.size()) + " bytes"
                        + (image->format == ImageFormat::IntelHex ? " from Intel HEX" : "") + ", sha256 "
                        + Sha256Hex(image->bytes));
    }
    lines.push_back("baud: " + std::to_string(r.baud));
    lines.push_back("reset: " + r.reset);
    lines.push_back(std::string("verify: ") + (r.verify ? "yes" : "no"));
    lines.push_back("timeout_ms: " + std::to_string(r.timeoutMs));
    // An unset number is shown as unset, with the defaults named, because the job leaves that
    // choice to whoever runs it.
    lines.push_back("retries: "
                    + (r.retries ? std::to_string(*r.retries) : "not set (0 on one board, 2 at a station)"));
    lines.push_back(std::string("format: ") + FormatName(r.format));
    lines.push_back("ports_matching: "
                    + (r.portsMatching.empty() ? "none (the ports are given when it runs)" : Joined(r.portsMatching)));
    lines.push_back("settle_ms: " + (r.settleMs ? std::to_string(*r.settleMs) : "not set (500)"));
    if (r.serialStart) {
        lines.push_back("serial_start: " + *r.serialStart);
        // Unlike the unset numbers above, these two show the default itself, and no line tells
        // that the job did not give it.
        lines.push_back("serial_at: " + r.serialAt.value_or("0"));
        lines.push_back("serial_format: " + r.serialFormat.value_or("u16le"));
    } else {
        lines.push_back("serial_start: none (the units are not numbered)");
    }
    return lines;
}

// Makes a whole new plan and throws it away, so any reason for refusal counts, not just a changed
// hash. The request must be the one the first plan was made from.
std::string ImagesChanged(const PlanRequest& request)
{
    const Planned again = MakePlan(request);
    if (const Refused* refused = std::get_if<Refused>(&again)) return RefusalWords(refused->refusals.front());
    return {};
}

}  // namespace quillmar
