// SPDX-License-Identifier: MIT
// The C interface from C99, against a simulated board on QUILLMAR_TEST_PORT: a run, a read, a refusal, cancels.
#include <quillmar/quillmar.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

// The condition is evaluated once, the message arguments only when it fails, and they must begin
// with a format string. A failure is counted and the test goes on, so a check does not guard the
// lines after it.
#define CHECK(condition, ...)                                               \
    do {                                                                    \
        if (!(condition)) {                                                 \
            fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                   \
            fputc('\n', stderr);                                            \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

// What one run's callback saw, through its user pointer.
struct Seen {
    const char* name;
    int phases, progress, ended, others;
    quillmar_cancel* cancelAtProgress;  // raised at the first progress event
    // The first port an event named; a leading zero byte means none yet. A name of 256 characters
    // or more is not stored.
    char port[256];
};

// Sorts an event by searching its JSON text, so the exact spelling counts, with no space after the
// colon. What is neither a phase start, progress nor the end goes to others.
static void OnEvent(void* user, const char* event)
{
    struct Seen* seen = (struct Seen*)user;
    if (strstr(event, "\"event\":\"phase_started\""))
        ++seen->phases;
    else if (strstr(event, "\"event\":\"progress\""))
        ++seen->progress;
    else if (strstr(event, "\"event\":\"run_ended\""))
        ++seen->ended;
    else
        ++seen->others;
    const char* port = strstr(event, "\"port\":\"");
    if (port && !seen->port[0]) {
        // Skips the 8 characters of "port":" so that strcspn measures up to the closing quote.
        port += 8;
        size_t n = strcspn(port, "\"");
        // No terminator is copied: main zeroes the struct and n stays below the size, so a zero
        // byte follows the name.
        if (n < sizeof seen->port) memcpy(seen->port, port, n);
    }
    // The count stays 1 until the second progress event, so an event of another kind in between
    // raises the handle again.
    if (seen->cancelAtProgress && seen->progress == 1) quillmar_cancel_raise(seen->cancelAtProgress);
}

static int Contains(const char* text, const char* part)
{
    return text != NULL && strstr(text, part) != NULL;
}

int main(void)
{
    const char* port = getenv("QUILLMAR_TEST_PORT");
    // The limit keeps the requests below within their buffers and the name within Seen's. Status 2
    // sets a missing port apart from a failed check, which gives 1.
    if (port == NULL || strlen(port) > 200) {
        fprintf(stderr, "library_test: give the simulator's port in QUILLMAR_TEST_PORT\n");
        return 2;
    }
    char request[1024];
    char* result = NULL;

    CHECK(strcmp(quillmar_version(), QUILLMAR_EXPECTED_VERSION) == 0, "version %s", quillmar_version());
    CHECK(quillmar_schema_version() == 1, "schema %d", quillmar_schema_version());
    char* ports = quillmar_list_ports();
    CHECK(ports != NULL && ports[0] == '[', "ports %s", ports ? ports : "(null)");
    quillmar_free(ports);

    // Refused by its field's name before any port opens: no event, the result says why.
    struct Seen refused = {.name = "refused"};
    int status = quillmar_run("{\"prot\": \"COM1\"}", OnEvent, &refused, NULL, &result);
    CHECK(status == QUILLMAR_REFUSED, "status %d", status);
    CHECK(Contains(result, "\"error\":\"prot: is not a field of a request\""), "%s", result);
    CHECK(Contains(result, "\"error_kind\":\"request\""), "%s", result);
    CHECK(refused.phases + refused.progress + refused.ended + refused.others == 0, "events came");
    quillmar_free(result);
    CHECK(quillmar_run("not json", NULL, NULL, NULL, NULL) == QUILLMAR_REFUSED, "not JSON");

    // Both memories from bytes, verified: four phases, then the end, each naming the port.
    snprintf(request, sizeof request,
             "{\"port\": \"%s\", \"baud\": 115200, \"flash\": {\"data_base64\": \"AQIDBAUGBwg=\"},"
             " \"eeprom\": {\"data_base64\": \"CgsM\", \"name\": \"settings.eep\"}, \"verify\": true,"
             " \"timeout_ms\": 3000}",
             port);
    // The designated initializer zeroes the rest: the counts, the port and the cancel handle.
    struct Seen run = {.name = "run"};
    status = quillmar_run(request, OnEvent, &run, NULL, &result);
    CHECK(status == QUILLMAR_OK, "status %d: %s", status, result);
    // Two memories, each written and then verified, make 2 x 2 = 4 phases. Progress has only a
    // lower bound.
    CHECK(run.phases == 4 && run.ended == 1 && run.progress >= 4, "phases %d, ended %d, progress %d", run.phases,
          run.ended, run.progress);
    CHECK(strcmp(run.port, port) == 0, "events named %s", run.port);
    CHECK(Contains(result, "\"exit_status\":0") && Contains(result, "\"error\":null"), "%s", result);
    quillmar_free(result);

    // Read back into the result alone: the bytes just written lead the flash.
    snprintf(request, sizeof request, "{\"port\": \"%s\", \"baud\": 115200, \"read_flash\": true}", port);
    status = quillmar_run(request, NULL, NULL, NULL, &result);
    CHECK(status == QUILLMAR_OK, "status %d: %s", status, result);
    // Base64 packs three bytes into four characters, so the 8 bytes written ended in a padded
    // group. In this longer read a ninth byte fills that group, which changes its end.
    CHECK(Contains(result, "\"data_base64\":\"AQIDBAUGBwj/"), "%s", result);
    quillmar_free(result);

    // A cancel raised before the run stops it at once; one raised during it
    // (here from the run's own callback) ends it where it stands.
    quillmar_cancel* cancel = quillmar_cancel_new();
    CHECK(cancel != NULL && !quillmar_cancel_raised(cancel), "a new handle is lowered");
    quillmar_cancel_raise(cancel);
    CHECK(quillmar_cancel_raised(cancel), "raised");
    snprintf(request, sizeof request, "{\"port\": \"%s\", \"flash\": {\"data_base64\": \"AQID\"}}", port);
    status = quillmar_run(request, NULL, NULL, cancel, &result);
    CHECK(status == QUILLMAR_INTERRUPTED, "status %d: %s", status, result);
    CHECK(Contains(result, "\"error_kind\":\"interrupted\""), "%s", result);
    quillmar_free(result);
    quillmar_cancel_free(cancel);

    cancel = quillmar_cancel_new();
    struct Seen halfway = {.name = "halfway"};
    halfway.cancelAtProgress = cancel;
    static char image[6144 * 4 / 3 + 8];
    // 6144 / 3 = 2048 groups of four characters make 8192, so the terminator goes at index 8192 of
    // 8200.
    for (size_t k = 0; k < 6144 / 3; ++k) memcpy(image + 4 * k, "AAAA", 4);
    image[6144 / 3 * 4] = '\0';
    // Holds the longest case: 8192 characters of image, 58 of other JSON text and a port of 200
    // make 8450, plus the terminator, in 8456 bytes.
    char big[sizeof image + 256];
    snprintf(big, sizeof big, "{\"port\": \"%s\", \"baud\": 115200, \"flash\": {\"data_base64\": \"%s\"}}", port,
             image);
    status = quillmar_run(big, OnEvent, &halfway, cancel, &result);
    CHECK(status == QUILLMAR_INTERRUPTED, "status %d: %s", status, result);
    CHECK(Contains(result, "interrupted: flash partly written"), "%s", result);
    CHECK(halfway.ended == 1, "the run ended once, the port closed");
    quillmar_free(result);
    quillmar_cancel_free(cancel);

    // The port is free again.
    snprintf(request, sizeof request, "{\"port\": \"%s\", \"baud\": 115200, \"read_eeprom\": true}", port);
    status = quillmar_run(request, NULL, NULL, NULL, &result);
    CHECK(status == QUILLMAR_OK, "status %d: %s", status, result);
    // The EEPROM still holds what the verified run wrote, as the cancelled runs asked for flash
    // alone.
    CHECK(Contains(result, "\"data_base64\":\"CgsM/"), "%s", result);
    quillmar_free(result);
    quillmar_free(NULL);

    if (failures == 0) printf("library_test: every check passed\n");
    return failures == 0 ? 0 : 1;
}
