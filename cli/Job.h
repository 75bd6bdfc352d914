// SPDX-License-Identifier: MIT
// The command line's jobs: job make and job check, and which options go with --job.
#pragma once

#include "board/Job.h"
#include "board/Request.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace quillmar {

// "job make FILE" or "job check FILE", the first words of a command line.
struct JobCommand {
    enum class Verb {
        Make,
        Check
    } verb = Verb::Check;
    std::string file;
    // How many of the arguments after the program's name they took.
    static constexpr int Words = 3;
};

// The job's words at the start of the arguments; nullopt when the command
// is not a job's, and also with `why` when it begins with "job" but goes on
// with something else.
std::optional<JobCommand> JobCommandOf(int argc, const char* const* argv, std::string& why);

// Why the options given cannot go with --job: the first one the job pins
// ("--baud: the job pins it; ..."), or any other than where the boards are
// and how the run is reported. Empty when they all can.
std::string OptionsAgainstJob(const CLI::App& app);

// The job's hashes on the images the options now name, which are its own.
void PinImages(const Job& job, RunRequest& request);

// job make: the job's file written from the options a run takes (every
// option given must be one a job holds), each image hashed as loaded; then
// checked as job check does. The exit status.
int MakeJob(const CLI::App& app, const std::string& file, const std::string& name, RunRequest settings);

// job check: the job loaded, its images checked against their hashes and its
// settings as a run checks them; its summary on stdout. The exit status.
int CheckJob(const std::string& file);

}  // namespace quillmar
