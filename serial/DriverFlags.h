// SPDX-License-Identifier: MIT
// A driver's own settings on an open port: low latency, and no waiting at the close.
#pragma once

// A driver's own serial settings, beyond termios (Linux's serial_struct).
// Unlike termios settings, which every program sets up for itself, they
// outlive the program that set them: a change is undone at the close.
// Drivers and systems that do not know them refuse them.
namespace quillmar {

// A USB serial adapter otherwise holds each reply for its latency timer,
// and a run waits for one reply per flash byte. True when this set it.
bool RequestLowLatency(int fd);
void ClearLowLatency(int fd);

// Bytes an adapter has in flight are beyond the flush, and the close would
// wait for them up to the driver's closing wait, 30 s by default. Asked
// only of a port whose transmitter stopped, and left so: undoing it would
// take opening the stuck port again. Only root may change it; anyone
// else's close waits out that bound.
void SkipCloseWait(int fd);

}  // namespace quillmar
