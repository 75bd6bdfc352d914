// SPDX-License-Identifier: MIT
// The page's Start: the inputs its controls hold, one run on the picked port, its texts on the page.
#include "WebSerialLink.h"
#include "run/Feedback.h"
#include "run/RunInputs.h"
#include "run/StatusTexts.h"

#include <emscripten.h>

#include <cstdint>
#include <string>

EM_JS(void, quillmar_page_status, (const char* text), { QuillmarPage.setStatusText(UTF8ToString(text)); });
EM_JS(void, quillmar_page_phase, (), { QuillmarPage.phaseStarted(); });
EM_ASYNC_JS(void, quillmar_page_error, (const char* text), { await QuillmarPage.showError(UTF8ToString(text)); });

namespace quillmar {

namespace {

class PageTexts final : public TextSink {
public:
    void SetStatusText(const std::string& text) override { quillmar_page_status(text.c_str()); }
    // Returns once the user has pressed OK, as the window's box does.
    void ShowError(const std::string& text) override { quillmar_page_error(text.c_str()); }
};

// Where the run's texts change what they are about (a phase begins, a verify fails), for the page to
// tell a screen reader those and not every percentage.
class PhaseMarks final : public Feedback {
public:
    void PhaseStarted(Memory, Action, std::uint32_t) override { quillmar_page_phase(); }
    void Mismatch(const VerifyMismatch&) override { quillmar_page_phase(); }
    void Progress(std::uint32_t, std::uint32_t) override {}
    void PhaseEnded(PhaseOutcome) override {}
    void Error(const RunError&) override {}
    void Retrying(int, int) override {}
    void RunEnded() override {}
};

}  // namespace

}  // namespace quillmar

// The field texts decide whether each step runs; the paths, in the page's
// own file system, are the images the last pick or drop recorded.
extern "C" EMSCRIPTEN_KEEPALIVE void quillmar_start(const char* baudText, const char* flashText, const char* eepromText,
                                                    const char* flashFileName, const char* eepromFileName, int verify)
{
    using quillmar::Memory;
    quillmar::RunInputs inputs;
    inputs.baudText = baudText;
    inputs.memories[Memory::Flash] = {flashText, flashFileName};
    inputs.memories[Memory::Eeprom] = {eepromText, eepromFileName};
    inputs.verify = verify != 0;
    quillmar::PageTexts texts;
    quillmar::StatusTexts spelled(texts);
    quillmar::PhaseMarks marks;
    // The mark first, so that it comes before the text it marks.
    quillmar::FeedbackFan feedback{&marks, &spelled};
    quillmar::WebSerialLink link;
    quillmar::StartRun(inputs, feedback, link);
}
