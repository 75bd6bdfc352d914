// SPDX-License-Identifier: MIT
// The pseudo-terminal that stands in for the device's serial port, seen from its master.
#pragma once

#include <string>

#include <termios.h>

namespace quillmar::sim {

// The master side of a pseudo-terminal whose slave stands in for the
// device's serial port. Only the master is kept open: a client opening and
// closing the slave is then visible as POLLHUP clearing and returning.
// A client that closes and at once opens again can come and go before
// POLLHUP is looked at, so the slave's opens and closes are watched too.
class PseudoTerminal {
public:
    PseudoTerminal() = default;
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal();

    // `raw`: no echo and no translation on the line, as a serial port that
    // carries binary would be set up. Otherwise the kernel's defaults stay.
    bool Open(bool raw, std::string& error);
    // Points `path` at the slave; an old symbolic link there is replaced.
    bool Link(const std::string& path, std::string& error);
    void RemoveLink();
    // Between clients: puts back the line settings, which the last client
    // may have changed and the kernel keeps. Left alone once a new client
    // has the line, as it will have set it up for itself.
    void ResetLine();
    // Between clients: clears the exclusive flag a client that was killed
    // (or crashed) left set, which the slave keeps while this end is open.
    enum class Exclusive {
        NotSet,
        Cleared,
        OnlyRootMayClear
    };
    Exclusive ClearExclusive();
    void Close();

    // True while no client has the slave open.
    bool HungUp() const;
    // Reads the open and close notes so far. True if a client's close ended
    // its use of the line: nobody has it open now, or someone opened it again
    // after the close. May wait a moment for a close to take effect.
    bool TakeClientClose();
    void DiscardClientNotes();

    int Master() const { return master_; }
    // Readable when there are open and close notes; -1 if the system
    // cannot give them, leaving POLLHUP alone to tell.
    int ClientNotes() const { return notes_; }
    const std::string& SlavePath() const { return slavePath_; }

private:
    void ReadNotes(bool& closed, bool& reopened);

    int master_ = -1;
    int notes_ = -1;
    std::string slavePath_;
    std::string linkPath_;
    termios line_{};
};

}  // namespace quillmar::sim
