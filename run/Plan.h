// SPDX-License-Identifier: MIT
// What a front end asks of every board, checked into a plan with its images loaded, or refused.
#pragma once

#include "ImageFile.h"
#include "Memories.h"
#include "RunInputs.h"

#include <memory>
#include <string>
#include <variant>

namespace quillmar {

// One memory as a front end asks for it.
struct MemoryRequest {
    std::string image{};     // to write, or with verifyOnly to compare; empty: none
    std::string readInto{};  // to read the whole memory into; empty: none
};

// What a front end asks of every board it will run, before anything is
// loaded or any port is chosen.
struct PlanRequest {
    MemoryRequest flash{};
    MemoryRequest eeprom{};
    // How images are read; read-backs are written in it too, unless it is
    // Auto, when their names say (.hex and .eep as Intel HEX).
    ImageFormat format = ImageFormat::Auto;
    bool verify = false;
    bool verifyOnly = false;
    // More than one board will run it: several ports, or ports still to be
    // found. A read-back then has no one file to go to.
    bool severalBoards = false;
    long baud = 19200;
    int replyTimeoutMs = DefaultReplyTimeoutMs;
    // Whatever the run takes, passed on as it is.
    decltype(RunInputs::reset) reset = RunInputs{}.reset;

    const MemoryRequest& Of(Memory memory) const { return memory == Memory::Flash ? flash : eeprom; }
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
    std::string file;                       // as given
    ImageFormat format = ImageFormat::Raw;  // how the image was read, or the read-back is written
    // Filled in after the run: why a read-back could not be saved.
    std::string saveError;
};

struct MemoryJobs {
    MemoryJob flash;
    MemoryJob eeprom;

    const MemoryJob& Of(Memory memory) const { return memory == Memory::Flash ? flash : eeprom; }
    MemoryJob& Of(Memory memory) { return memory == Memory::Flash ? flash : eeprom; }
};

enum class RefusalKind {
    // The request asks for things that exclude each other: found from the
    // request alone, so a front end can say it before looking for ports.
    Contradiction,
    NothingToDo,  // no image and no read-back
    BadImage,     // an image cannot be used
    CannotSave,   // a read-back's file cannot be written
};

// Why nothing may run. Nothing has touched a port by then.
struct Refusal {
    RefusalKind kind = RefusalKind::Contradiction;
    // As the command line says it, after its name.
    std::string words;
    // The jobs as far as the checks had got, for a report that names what
    // was asked.
    MemoryJobs jobs;
};

// A checked request: its images loaded once, ready for any number of runs.
struct Plan {
    MemoryJobs jobs;

    // The run on one port. Its images are the plan's, shared; a board that
    // needs its own (an EEPROM image with the board's serial number in it)
    // takes it with OwnImage before it runs.
    RunInputs InputsFor(const std::string& port) const;

    // Every board's inputs but the port, images loaded and checked. A front
    // end adds here what a plan does not check (a stop request).
    RunInputs inputs;
};

// Puts a copy of the image of `memory` in place of the shared one in
// `inputs`, and returns it for the board to change before its run; null
// when there is no image. What it changes must stay within maxImage.
std::shared_ptr<Image> OwnImage(RunInputs& inputs, Memory memory);

using Planned = std::variant<Plan, Refusal>;

// Checks the request in the order the command line has always reported
// its mistakes, and loads each image once.
Planned MakePlan(const PlanRequest& request);

}  // namespace quillmar
