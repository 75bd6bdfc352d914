// SPDX-License-Identifier: MIT
// libquillmar: one board's programming run for C and any language's FFI, its request, events and result as JSON.
#ifndef QUILLMAR_QUILLMAR_H
#define QUILLMAR_QUILLMAR_H

// C99. Every text in and out is UTF-8 JSON, in the schema the command line
// uses (docs/schema.md): the request is the options as fields, each event
// is a --progress-fd line, the result is --json's object with the few
// fields only a library needs. Nothing is global: runs on several threads
// at once each have their own callback, user pointer and cancel handle.
// Nothing touches the terminal or ends the process.

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(QUILLMAR_BUILDING_LIBRARY)
#define QUILLMAR_API __declspec(dllexport)
#else
#define QUILLMAR_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define QUILLMAR_API __attribute__((visibility("default")))
#else
#define QUILLMAR_API
#endif

// How a run ended: the command line's exit statuses.
enum {
    QUILLMAR_OK = 0,
    QUILLMAR_VERIFY_FAILED = 1,  // a verify failed, or the device differs from the image
    QUILLMAR_REFUSED = 2,        // the request or an image cannot be used: no port was opened
    QUILLMAR_RUN_ERROR = 3,      // the port, the device, a read-back's file or the records failed
    QUILLMAR_INTERRUPTED = 130   // cancelled, as Ctrl-C ends the command line's run
};

// The library's version ("1.0.0.0"), and the version of the JSON schema
// its requests, events and results follow (1; a field added keeps it, a
// field changed or removed raises it).
QUILLMAR_API const char* quillmar_version(void);
QUILLMAR_API int quillmar_schema_version(void);

// A handle that ends a run from any thread, or from a signal handler:
// raised, the run stops where it stands within about 100 ms, releases the
// port and ends QUILLMAR_INTERRUPTED, saying what it left half done. A
// handle raised before the run begins stops it at once. One handle may
// serve several runs; it stays raised until freed.
typedef struct quillmar_cancel quillmar_cancel;
QUILLMAR_API quillmar_cancel* quillmar_cancel_new(void);  // NULL only when out of memory
QUILLMAR_API void quillmar_cancel_raise(quillmar_cancel* cancel);
QUILLMAR_API int quillmar_cancel_raised(const quillmar_cancel* cancel);
QUILLMAR_API void quillmar_cancel_free(quillmar_cancel* cancel);

// Called with each event as the run makes it, on the thread that called
// quillmar_run, before quillmar_run returns: one JSON object such as
// {"port":"/dev/ttyUSB0","event":"progress","done":20,"total":2000}. The
// text is the library's until the callback returns.
typedef void (*quillmar_event_fn)(void* user, const char* event_json);

// Runs one board as the JSON request asks ("port" names one port), and
// returns how it ended. `on_event` and `cancel` may be NULL. When
// `result_json` is not NULL it receives the result, a JSON object the
// caller frees with quillmar_free; for a refused request too, whose
// "error" says why. The images are loaded and checked before any port
// opens, whether they are files or bytes in the request.
QUILLMAR_API int quillmar_run(const char* request_json, quillmar_event_fn on_event, void* user, quillmar_cancel* cancel,
                              char** result_json);

// The serial ports present, as the JSON array quillmar-cli --list-ports
// --json prints; the caller frees it with quillmar_free. NULL only when
// out of memory.
QUILLMAR_API char* quillmar_list_ports(void);

// Frees a text the library returned; NULL is let be.
QUILLMAR_API void quillmar_free(char* text);

#ifdef __cplusplus
}
#endif

#endif  // QUILLMAR_QUILLMAR_H
