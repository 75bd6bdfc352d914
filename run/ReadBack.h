// SPDX-License-Identifier: MIT
// A memory's read-back stream, byte by byte across the replies that carry it.
#pragma once

#include "serial/Link.h"

#include <cstdint>

namespace quillmar {

// A read-back stream: the reply to the memory selector is its first chunk,
// whose first byte is not data; the reads that follow bring the rest.
class ReadBack {
public:
    ReadBack(Link& link, ReadResult firstChunk)
            : link_(link), status_(firstChunk.status), length_(firstChunk.count), index_(1)
    {}

    LinkStatus Status() const { return status_; }

    // The next data byte, reading a fresh chunk when this one is used up.
    LinkStatus Next(std::uint8_t& byte)
    {
        if (status_ != LinkStatus::Ok) return status_;
        if (index_ >= length_) {
            ReadResult r = link_.AwaitReply();
            status_ = r.status;
            if (status_ != LinkStatus::Ok) return status_;
            length_ = r.count;
            index_ = 0;
        }
        byte = link_.RxBuffer[index_++];
        return LinkStatus::Ok;
    }

private:
    Link& link_;
    LinkStatus status_;
    unsigned length_;
    unsigned index_;
};

}  // namespace quillmar
