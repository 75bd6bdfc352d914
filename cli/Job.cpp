// SPDX-License-Identifier: MIT
// job make and job check, and the table of which options a job holds and which go with --job.
#include "Job.h"

#include "board/ExitStatus.h"
#include "board/Refusals.h"
#include "run/Sha256.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace quillmar {

namespace {

namespace fs = std::filesystem;

// What an option is to a job.
enum class Role {
    Pinned,     // the job holds it: job make takes it, --job refuses it
    Selection,  // the job holds it as a default: --job takes it in the job's place
    Running,    // where the boards are and how the run is reported: only with --job
    Naming,     // job make's own
    Other,      // neither: read-backs, --verify-only, listing the ports
};

struct OptionRole {
    const char* name;  // without its dashes
    Role role;
};

constexpr OptionRole Roles[] = {
    {"flash", Role::Pinned},
    {"eeprom", Role::Pinned},
    {"baud", Role::Pinned},
    {"reset", Role::Pinned},
    {"verify", Role::Pinned},
    {"timeout", Role::Pinned},
    {"retries", Role::Pinned},
    {"format", Role::Pinned},
    {"settle", Role::Pinned},
    {"serial-start", Role::Pinned},
    {"serial-at", Role::Pinned},
    {"serial-format", Role::Pinned},
    {"ports-matching", Role::Selection},
    {"port", Role::Running},
    {"station", Role::Running},
    {"units", Role::Running},
    {"wait", Role::Running},
    {"records", Role::Running},
    {"station-name", Role::Running},
    {"json", Role::Running},
    {"quiet", Role::Running},
    {"progress-fd", Role::Running},
    {"job", Role::Running},
    {"name", Role::Naming},
};

// An option no row names (one added later) is neither: refused by both.
Role RoleOf(const std::string& name)
{
    for (const OptionRole& row : Roles)
        if (name == row.name) return row.role;
    return Role::Other;
}

// Each option given, by its long name, in the order they were declared.
std::vector<std::string> Given(const CLI::App& app)
{
    std::vector<std::string> given;
    for (const CLI::Option* option : app.get_options()) {
        if (option->count() > 0 && !option->get_lnames().empty()) given.push_back(option->get_lnames().front());
    }
    return given;
}

bool EndsWithJobExtension(const std::string& file)
{
    const std::string extension = JobExtension;
    return file.size() > extension.size()
        && file.compare(file.size() - extension.size(), extension.size(), extension) == 0;
}

int Refuse(const std::string& why)
{
    std::fprintf(stderr, "quillmar-cli: %s\n", why.c_str());
    return ExitUsage;
}

// Every refusal, as a job's check reports all that is wrong at once.
int RefuseAll(const Refused& refused)
{
    for (const Refusal& refusal : refused.refusals)
        std::fprintf(stderr, "quillmar-cli: %s\n", RefusalWords(refusal).c_str());
    return ExitUsage;
}

bool WriteText(const std::string& file, const std::string& text, std::string& why)
{
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        why = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const int error = errno;
    if (std::fclose(out) != 0 || !written) {
        why = "cannot write " + file + ": " + std::strerror(written ? errno : error);
        return false;
    }
    return true;
}

}  // namespace

std::optional<JobCommand> JobCommandOf(int argc, const char* const* argv, std::string& why)
{
    if (argc < 2 || std::string(argv[1]) != "job") return std::nullopt;
    const std::string verb = argc > 2 ? argv[2] : "";
    if ((verb != "make" && verb != "check") || argc < 4 || std::string(argv[3]).empty()) {
        why = "job: give make FILE [OPTIONS] or check FILE";
        return std::nullopt;
    }
    return JobCommand{verb == "make" ? JobCommand::Verb::Make : JobCommand::Verb::Check, argv[3]};
}

std::string OptionsAgainstJob(const CLI::App& app)
{
    for (const std::string& name : Given(app)) {
        switch (RoleOf(name)) {
        case Role::Selection:
        case Role::Running: break;
        case Role::Pinned: return "--" + name + ": the job pins it; make the job again to change it";
        case Role::Naming:
        case Role::Other: return "--" + name + ": does not go with --job";
        }
    }
    return {};
}

void PinImages(const Job& job, RunRequest& request)
{
    for (const MemoryFacts& m : Memories) {
        if (request.images[m.memory] && job.request.images[m.memory])
            request.images[m.memory]->sha256 = job.request.images[m.memory]->sha256;
    }
}

int MakeJob(const CLI::App& app, const std::string& file, const std::string& name, RunRequest settings)
{
    for (const std::string& given : Given(app)) {
        switch (RoleOf(given)) {
        case Role::Pinned:
        case Role::Selection:
        case Role::Naming: break;
        case Role::Running: return Refuse("--" + given + ": is not part of a job; give it when the job runs");
        case Role::Other: return Refuse("--" + given + ": is not part of a job");
        }
    }
    if (!EndsWithJobExtension(file)) return Refuse("job make: " + file + ": a job's file is named " + JobExtension);
    for (const char* detail : {"--serial-at", "--serial-format"}) {
        if (app.count(detail) > 0 && !settings.serialStart)
            return Refuse(std::string(detail) + " requires --serial-start");
    }
    if (settings.serialStart && !settings.images[Memory::Eeprom])
        return Refuse("--serial-start: writes the number into the EEPROM image; give --eeprom");
    // Not given: the default of wherever the job runs, one board's or a station's.
    if (app.count("--retries") == 0) settings.retries.reset();

    const Planned planned = MakePlan(PlanRequestOf(settings, !settings.portsMatching.empty()));
    if (const Refused* refused = std::get_if<Refused>(&planned)) return RefuseAll(*refused);
    const Plan& plan = std::get<Plan>(planned);
    PerMemory<std::optional<JobImage>> images;
    for (const MemoryFacts& m : Memories) {
        if (plan.images[m.memory])
            images[m.memory] =
                JobImage{PathFromJob(file, settings.images[m.memory]->path), Sha256Hex(plan.images[m.memory]->bytes)};
    }
    const std::string jobName = name.empty() ? fs::path(file).stem().string() : name;
    const nlohmann::ordered_json json = JobToJson(jobName, images, settings);
    // Read back as any job is, so that a job this makes is one it takes.
    std::string why;
    if (!JobFromJson(nlohmann::json::parse(json.dump()), fs::path(file).parent_path().string(), why))
        return Refuse("job make: " + why);
    if (!WriteText(file, JobText(json), why)) return Refuse(why);
    return CheckJob(file);
}

int CheckJob(const std::string& file)
{
    std::string why;
    const std::optional<Job> job = LoadJob(file, why);
    if (!job) return Refuse(why);
    const Planned planned = MakePlan(PlanRequestOf(job->request, !job->request.portsMatching.empty()));
    if (const Refused* refused = std::get_if<Refused>(&planned)) return RefuseAll(*refused);
    for (const std::string& line : JobSummary(*job, std::get<Plan>(planned))) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return ExitSuccess;
}

}  // namespace quillmar
