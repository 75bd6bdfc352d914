// SPDX-License-Identifier: MIT
// Pseudo-terminals for the tests: a far end to hold, another program's hold, a terminal to run on.
#pragma once

#include "Process.h"

#include <string>
#include <vector>

namespace quillmar::test {

// A pseudo-terminal whose far end the test holds, for exercising the link
// without a device.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slavePath_; }
    void CloseMaster();

private:
    int master_ = -1;
    std::string slavePath_;
};

// Another program's hold on a port the usual Unix way: the exclusive flag,
// and no lock. Cleared again when it goes.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::string& path);
    ~ExclusiveHolder();
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

    int Flag() const;  // its TIOCGEXCL: 1 while set

private:
    int fd_ = -1;
};

// The exclusive flag of the port `path`, seen from a fresh open (refused
// by the flag to anyone but root); -1 when it cannot be told.
int ExclusiveFlag(const std::string& path);

// Whether nobody holds the port: the lock a run takes is free, and the
// exclusive flag (which root would walk past) was cleared.
bool PortIsFree(const std::string& path);

// What a program put on a terminal (its stderr; stdout goes to a file),
// with the terminal's own line ends turned back into the program's.
struct TerminalRun {
    ProcessResult result;
    std::string screen;
};

// Runs `program` with a pty of `columns` by `rows` for its stderr (0 by 0:
// a pty whose size nobody set).
TerminalRun OnATerminal(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment, unsigned short columns = 0,
                        unsigned short rows = 0);

// The lines a terminal shows at the end of `output`: carriage returns,
// cursor-up (ESC [ n A) and erase to the end of the line (ESC [ K) played
// as a terminal plays them.
std::vector<std::string> ScreenLines(const std::string& output);

}  // namespace quillmar::test
