// SPDX-License-Identifier: MIT
// The C interface: texts handed over and freed, the cancel handle, versions; no exception crosses it.
#include <quillmar/quillmar.h>

#include "OneBoard.h"
#include "board/ExitStatus.h"
#include "board/Request.h"
#include "ports/PortDiscovery.h"
#include "ports/PortReport.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

struct quillmar_cancel {
    std::atomic<bool> raised{false};
};
// Raised from a signal handler as well.
static_assert(std::atomic<bool>::is_always_lock_free);

namespace {

// A copy the caller frees with quillmar_free (std::free, so that any
// language's FFI may free it with the C library's free as well).
char* Handed(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

extern "C" {

const char* quillmar_version(void)
{
    return QUILLMAR_VERSION;
}

int quillmar_schema_version(void)
{
    return quillmar::SchemaVersion;
}

quillmar_cancel* quillmar_cancel_new(void)
{
    return new (std::nothrow) quillmar_cancel;
}

void quillmar_cancel_raise(quillmar_cancel* cancel)
{
    if (cancel != nullptr) cancel->raised.store(true);
}

int quillmar_cancel_raised(const quillmar_cancel* cancel)
{
    return cancel != nullptr && cancel->raised.load() ? 1 : 0;
}

void quillmar_cancel_free(quillmar_cancel* cancel)
{
    delete cancel;
}

int quillmar_run(const char* request_json, quillmar_event_fn on_event, void* user, quillmar_cancel* cancel,
                 char** result_json)
{
    if (result_json != nullptr) *result_json = nullptr;
    quillmar::JsonRun run;
    try {
        std::function<void(const std::string&)> sink;
        if (on_event != nullptr) sink = [on_event, user](const std::string& line) { on_event(user, line.c_str()); };
        run = quillmar::RunJsonRequest(request_json != nullptr ? request_json : "", sink,
                                       cancel != nullptr ? &cancel->raised : nullptr);
    } catch (const std::exception& e) {
        run = {quillmar::ExitRunError, quillmar::InternalErrorResult(e.what())};
    } catch (...) {
        run = {quillmar::ExitRunError, quillmar::InternalErrorResult("an unknown exception")};
    }
    if (result_json != nullptr) *result_json = Handed(run.result);
    return run.status;
}

char* quillmar_list_ports(void)
{
    try {
        return Handed(quillmar::PortsJson(quillmar::ListSerialPorts()));
    } catch (...) {
        return nullptr;
    }
}

void quillmar_free(char* text)
{
    std::free(text);
}

}  // extern "C"
