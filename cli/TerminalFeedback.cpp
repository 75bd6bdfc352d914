// SPDX-License-Identifier: MIT
#include "TerminalFeedback.h"

#include <cctype>

namespace quillmar {

namespace {

// "Flash writing... 37%" splits into "Flash writing... " and 37.
bool SplitProgress(const std::string& text, std::string& prefix, int& percent)
{
    if (text.size() < 2 || text.back() != '%') return false;
    std::size_t start = text.size() - 1;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(text[start - 1]))) --start;
    if (start == text.size() - 1) return false;
    prefix = text.substr(0, start);
    percent = std::stoi(text.substr(start, text.size() - 1 - start));
    return true;
}

}  // namespace

bool TerminalFeedback::WorthALogLine(const std::string& text) const
{
    std::string prefix, lastPrefix;
    int percent = 0, lastPercent = 0;
    if (!SplitProgress(text, prefix, percent)) return true;
    if (!SplitProgress(lastLogged_, lastPrefix, lastPercent) || prefix != lastPrefix) return true;
    return percent / 10 != lastPercent / 10;
}

void TerminalFeedback::SetStatusText(const std::string& text)
{
    if (isTerminal_) {
        std::fprintf(out_, "\r%s\033[K", text.c_str());
        lineOpen_ = true;
    } else if (WorthALogLine(text)) {
        std::fprintf(out_, "%s\n", text.c_str());
        lastLogged_ = text;
    }
    std::fflush(out_);
}

void TerminalFeedback::ShowError(const std::string& text)
{
    Note(text);
}

void TerminalFeedback::Note(const std::string& text)
{
    EndLine();
    std::fprintf(out_, "quillmar-cli: %s\n", text.c_str());
    std::fflush(out_);
}

void TerminalFeedback::EndLine()
{
    if (!lineOpen_) return;
    std::fputc('\n', out_);
    std::fflush(out_);
    lineOpen_ = false;
}

}  // namespace quillmar
