#include "StatusLine.h"

#include "ProgressText.h"

namespace quillmar {

void StatusLine::Show(const std::string& text)
{
    if (shown_ && text == last_) return;
    last_ = text;
    shown_ = true;
    feedback_.SetStatusText(text);
}

void StatusLine::Progress(const char* prefix, std::uint32_t counter, std::uint32_t total)
{
    Show(ProgressText(prefix, Percent(counter, total)));
}

}  // namespace quillmar
