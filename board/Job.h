// SPDX-License-Identifier: MIT
// A job file: a product's images, each pinned by its SHA-256, and its settings, read and written.
#pragma once

#include "Request.h"
#include "run/Memories.h"
#include "run/Plan.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// The version of the job files this build reads and writes.
inline constexpr int JobVersion = 1;

// What names a job's file, for the window's "Open with" and its drops.
inline constexpr const char* JobExtension = ".qjob";

// One image as a job names it.
struct JobImage {
    std::string path;    // as the file has it: relative to the job's file
    std::string sha256;  // of the bytes as loaded, lower-case hex, as the records keep it
};

// A job as read from its file. Made once by an engineer, run by anyone:
// every setting in it is the job's, and only where the boards are and how
// the run is reported are left to whoever runs it.
struct Job {
    std::string name;
    std::string file;    // the job's file, as given
    std::string sha256;  // of the job file's bytes, as the records keep it
    PerMemory<std::optional<JobImage>> images;
    // The settings in the request's own schema; its images are the job's,
    // their paths found from the job file's folder, each with its SHA-256.
    RunRequest request;

    // The job numbers its boards, which needs records.
    bool NumbersBoards() const { return request.serialStart.has_value(); }
};

// The job in a file's JSON. Fields a job does not have are refused by
// name, a newer job by its version before anything else. `folder`: where
// the images' paths start from. nullopt, with `why` ("baud: 14400 is not a
// rate ..."), for one that cannot be.
std::optional<Job> JobFromJson(const nlohmann::json& json, const std::string& folder, std::string& why);

// Reads and checks a job's file; the images are not loaded (a plan does
// that, checking each against its hash). nullopt, with `why` after the
// file's name, for one that cannot be read.
std::optional<Job> LoadJob(const std::string& file, std::string& why);

// A job's JSON: its name and version, the images, then the request's settings
// a job holds, in the request's names.
nlohmann::ordered_json JobToJson(const std::string& name, const PerMemory<std::optional<JobImage>>& images,
                                 const RunRequest& settings);

// The job's file as written: its JSON, pretty, with a newline at the end.
std::string JobText(const nlohmann::ordered_json& job);

// An image's path as a job at `jobFile` holds it: relative to the job's
// folder, with '/' between names, so that the job and its images can move
// together; absolute where no relative path leads to it.
std::string PathFromJob(const std::string& jobFile, const std::string& image);

// What a loaded job asks, line by line, for `job check` and `job make`:
// its name and file, each image with its size and hash, each setting.
std::vector<std::string> JobSummary(const Job& job, const Plan& plan);

// Why the images a request names no longer load as its plan had them (a
// job's image replaced on disk): the first refusal a new plan finds, in
// the command line's words; empty when they still load.
std::string ImagesChanged(const PlanRequest& request);

}  // namespace quillmar
