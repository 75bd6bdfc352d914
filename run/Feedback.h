// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace quillmar {

// The phases a run reports progress in, each with its own status words.
enum class Phase {
    FlashWriting,
    FlashVerifying,
    FlashReading,
    EepromWriting,
    EepromVerifying,
    EepromReading,
};

// How a run reaches its user: the status text and the error messages,
// which every front end shows; and the same progress in numbers, for a
// front end that shows bytes and rates as well.
class Feedback {
public:
    virtual ~Feedback() = default;
    // Replaces the one status text.
    virtual void SetStatusText(const std::string& text) = 0;
    // Shows an error and returns once the user has seen it.
    virtual void ShowError(const std::string& text) = 0;
    // `done` of the phase's `total` bytes, after every byte; the status
    // text of the same moment has been set already.
    virtual void Progress(Phase /*phase*/, std::uint32_t /*done*/, std::uint32_t /*total*/) {}
    // The greeting went unanswered and try `attempt` of `attempts` begins.
    virtual void Retrying(int /*attempt*/, int /*attempts*/) {}
};

}  // namespace quillmar
