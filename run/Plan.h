// SPDX-License-Identifier: MIT
// What a front end asks of every board, checked into a plan with its images loaded, or refused.
#pragma once

#include "ImageFile.h"
#include "IntelHex.h"
#include "Memories.h"
#include "Reset.h"
#include "SerialNumber.h"
#include "serial/BaudRates.h"
#include "serial/Link.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

namespace quillmar {

// One memory as a front end asks for it.
struct MemoryRequest {
    // To write, or with verifyOnly to compare. An empty path is an image
    // asked for with no file to it (a field typed into, never browsed).
    std::optional<std::string> image{};
    std::string readInto{};  // to read the whole memory into; empty: none
    // To read the whole memory with no file to save it in: a library's
    // caller takes the bytes from the result.
    bool readUnsaved = false;
    // The image's bytes, given in memory instead of a file (`image` then
    // only names it in messages), checked as a file's would be.
    std::optional<std::vector<std::uint8_t>> bytes{};
    // The SHA-256 (lower-case hex) the image's bytes as loaded must have,
    // a job's: an image that gives another is refused.
    std::optional<std::string> sha256{};

    bool AsksImage() const { return image.has_value() || bytes.has_value(); }
    bool AsksRead() const { return readUnsaved || !readInto.empty(); }
};

// What a front end asks of every board it will run, before anything is
// loaded or any port is chosen.
struct PlanRequest {
    PerMemory<MemoryRequest> memories{};
    // How images are read; read-backs are written in it too, unless it is
    // Auto, when their names say (.hex and .eep as Intel HEX).
    ImageFormat format = ImageFormat::Auto;
    bool verify = false;
    bool verifyOnly = false;
    // An image longer than its memory's read-back area cannot pass a
    // verify: refuse it before the run instead of failing at its end.
    bool refuseUnverifiable = false;
    // More than one board will run it: several ports, or ports still to be
    // found. A read-back then has no one file to go to.
    bool severalBoards = false;
    // 0: the port keeps the rate it has.
    long baud = DefaultBaudRate;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    ResetSequence reset = DefaultReset();
    // Resets and greetings again when the greeting goes unanswered (a
    // bootloader not yet running); never once the erase has been sent.
    int greetRetries = 0;
    // Each board's own serial number, placed at this field of its EEPROM
    // image (which must be asked for) once the board has answered.
    std::optional<SerialField> serialField{};
};

enum class MemoryAction {
    None,
    Write,
    Verify,
    Read
};

// One memory's part in the plan, as the results report it.
struct MemoryJob {
    MemoryAction action = MemoryAction::None;
    std::string file;                       // as given; empty for a read saved nowhere
    ImageFormat format = ImageFormat::Raw;  // how the image was read, or the read-back is written
    // Filled in after the run: why a read-back could not be saved.
    std::string saveError;
};

// Why a request cannot run, as a value: each front end words it.
enum class RefusalRule {
    // The request asks for things that exclude each other, found from the
    // request alone, so a front end can say it before looking for ports.
    ReadWithSeveralBoards,   // a read-back with more than one board
    ReadAndWrite,            // one memory both read into a file and given an image
    VerifyOnlyWithoutImage,  // a verify alone with nothing to compare
    NothingToDo,             // no image and no read-back
    Unreadable,              // the image cannot be read
    BadHex,                  // the image is Intel HEX that breaks a rule of the format
    TooLarge,                // the image does not fit its memory
    Unverifiable,            // a verify cannot cover the image (refuseUnverifiable)
    ImageChanged,            // the image's bytes are not those its SHA-256 was taken of
    CannotSave,              // a read-back's file cannot be written
    RateNotSettable,         // this system's link cannot set the rate
};

struct Refusal {
    RefusalRule rule = RefusalRule::NothingToDo;
    std::optional<Memory> memory{};
    std::string file{};       // the image or the read-back's file
    std::error_code error{};  // Unreadable, CannotSave: as the system put it
    // TooLarge: the file's size; Unverifiable: the image's.
    std::uint64_t size = 0;
    HexError hex{};  // BadHex, and TooLarge when a record placed a byte past the memory
    long rate = 0;   // RateNotSettable
    // ImageChanged: the SHA-256 asked for, and the one the bytes give.
    std::string expectedSha256{}, foundSha256{};

    bool Contradiction() const
    {
        return rule == RefusalRule::ReadWithSeveralBoards || rule == RefusalRule::ReadAndWrite
            || rule == RefusalRule::VerifyOnlyWithoutImage;
    }
};

// A checked request: its images loaded once, ready for any number of runs.
// Nothing has touched a port by then. Copies share the images.
struct Plan {
    PerMemory<MemoryJob> jobs;
    PerMemory<std::shared_ptr<const Image>> images;  // for a write or a verify
    long baud = DefaultBaudRate;                     // 0: the port keeps its rate
    ResetSequence reset = DefaultReset();
    bool verify = false;  // each write is read back and compared
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    int greetRetries = 0;
    // With a field, a step of the plan's between the greeting and the
    // erase: the board's number is asked of `serialSource`, given at most
    // the reply time-out, and placed in the board's own copy of the EEPROM
    // image. A board that gets none is not erased. The images were checked
    // as loaded; only the number's bytes are placed then.
    std::optional<SerialField> serialField;
    SerialSource serialSource;  // the front end's, set for each board

    bool Asks(Memory memory) const { return jobs[memory].action != MemoryAction::None; }
};

// Why nothing may run: every refusal found, in the order the checks go
// (contradictions, nothing to do, each image flash first, each read-back,
// the rate), none when the request is good. A contradiction or nothing to
// do ends the checks. Nothing has touched a port.
struct Refused {
    std::vector<Refusal> refusals;
    // The jobs as far as the checks had got, for a report that names what
    // was asked.
    PerMemory<MemoryJob> jobs;
};

using Planned = std::variant<Plan, Refused>;

// Checks the request and loads each image once.
Planned MakePlan(const PlanRequest& request);

// Puts a copy of the image of `memory` in place of the shared one, and
// returns it for the board to change before its run (an EEPROM image with
// the board's serial number in it); null when there is no image. What it
// changes must stay within the memory's maxImage.
std::shared_ptr<Image> OwnImage(PerMemory<std::shared_ptr<const Image>>& images, Memory memory);
std::shared_ptr<Image> OwnImage(Plan& plan, Memory memory);

}  // namespace quillmar
