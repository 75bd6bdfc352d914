// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace quillmar::test {

// A Windows serial driver's transmit queue for one port under wine, for
// what a pseudo-terminal cannot show: a transmitter that stops sending.
// It answers the calls made on the handle that CreateFileA returns for that
// port in the test program that compiles FakeComm.cpp among its own
// sources, as a driver with a byte stuck in its queue does (ClearCommError
// counts it, FlushFileBuffers and CloseHandle wait for it, PurgeComm drops
// it), and passes every call to the system. One at a time.
class FakeComm {
public:
    explicit FakeComm(const std::string& devicePath);
    ~FakeComm();
    FakeComm(const FakeComm&) = delete;
    FakeComm& operator=(const FakeComm&) = delete;

    // From the write-th (0-based) byte written on, every byte stays in the
    // output queue for good.
    void StickTransmitterAt(unsigned write);
    // Every byte stays in the output queue for this many looks at it, as
    // on a slow line, then leaves.
    void HoldEachByteFor(unsigned looks);
};

}  // namespace quillmar::test
