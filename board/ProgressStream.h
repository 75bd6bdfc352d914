// SPDX-License-Identifier: MIT
// Progress as JSON, one object a line, for programs that follow one or more runs.
#pragma once

#include "run/Feedback.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace quillmar {

// Where the events of one or more runs go as JSON, one object a line; the
// runs may be on threads of their own. A file gets the lines with their
// line ends; a sink (a library's callback) gets each line without one.
class ProgressOutput {
public:
    using Sink = std::function<void(const std::string& line)>;
    explicit ProgressOutput(std::FILE* out) : out_(out) {}
    explicit ProgressOutput(Sink sink) : sink_(std::move(sink)) {}
    void Write(const std::string& line);

private:
    std::FILE* out_ = nullptr;
    Sink sink_;
    std::mutex mutex_;
};

// One board's events on a progress output, each line naming the port. The
// progress comes when its whole percentage changes, so that a program
// following the run is not handed a line per byte.
class ProgressStream final : public Feedback {
public:
    ProgressStream(ProgressOutput& output, std::string port) : output_(output), port_(std::move(port)) {}

    void PhaseStarted(Memory memory, Action action, std::uint32_t total) override;
    void Progress(std::uint32_t done, std::uint32_t total) override;
    void PhaseEnded(PhaseOutcome outcome) override;
    void Error(const RunError& error) override;
    void Mismatch(const VerifyMismatch& mismatch) override;
    void Retrying(int attempt, int attempts) override;
    void RunEnded() override;

private:
    ProgressOutput& output_;
    std::string port_;
    std::uint32_t lastPercent_ = 0;
};

}  // namespace quillmar
