// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quillmar {

// The only two ways a run reaches its user.
class Feedback {
public:
    virtual ~Feedback() = default;
    // Replaces the one status text.
    virtual void SetStatusText(const std::string& text) = 0;
    // Shows an error and returns once the user has seen it.
    virtual void ShowError(const std::string& text) = 0;
};

}  // namespace quillmar
