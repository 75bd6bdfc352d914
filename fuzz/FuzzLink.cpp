// SPDX-License-Identifier: MIT
// The run fuzzer's link: the tests' clocked link with replies, reads and writes bent by the input.
#include "FuzzLink.h"

#include "Check.h"

#include <algorithm>

namespace quillmar::fuzz {

namespace {

// Far beyond any run: a run past it is stuck in a loop.
constexpr std::uint64_t MaxOperations = 20'000'000;

using Piece = test::ClockedLink::Piece;

std::size_t Total(const std::vector<Piece>& pieces)
{
    std::size_t total = 0;
    for (const Piece& p : pieces) total += p.bytes.size();
    return total;
}

// The piece holding flat position `pos`, and the position within it.
std::pair<std::size_t, std::size_t> Locate(const std::vector<Piece>& pieces, std::size_t pos)
{
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        // Empty pieces are stepped over, since no position is below a size of zero. With pieces of
        // 3 and 4 bytes, position 5 becomes 2 after the first and gives {1, 2}.
        if (pos < pieces[k].bytes.size()) return {k, pos};
        pos -= pieces[k].bytes.size();
    }
    // Reached when `pos` is at or past the total; Bend keeps it below, so it can index the result
    // directly.
    return {pieces.size(), 0};
}

// Edits one reply in place. The total is taken afresh on each call, so a later fault works on what
// earlier ones left, which may be no bytes at all.
void Bend(std::vector<Piece>& pieces, const ReplyFault& fault, std::uint64_t now)
{
    const std::size_t total = Total(pieces);
    switch (fault.kind) {
    case ReplyFault::Drop: pieces.clear(); break;
    case ReplyFault::Corrupt:
        // An empty reply would make the modulo below divide by zero.
        if (total > 0) {
            auto [k, at] = Locate(pieces, fault.arg % total);
            pieces[k].bytes[at] ^= 0xA5;
        }
        break;
    case ReplyFault::Truncate:
        if (total > 0) {
            // Below the total, so at least one byte is lost. With pieces of 3 and 4 bytes and arg
            // 12, keep is 5: the first stays whole, the second shrinks to 2.
            std::size_t keep = fault.arg % total;
            for (Piece& p : pieces) {
                const std::size_t here = std::min(keep, p.bytes.size());
                p.bytes.resize(here);
                keep -= here;
            }
        }
        break;
    case ReplyFault::AppendJunk:
    case ReplyFault::PrependJunk: {
        std::vector<std::uint8_t> junk(fault.arg % 16 + 1);
        for (std::size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<std::uint8_t>(fault.arg * 31 + k * 7);
        if (fault.kind == ReplyFault::AppendJunk) {
            // Junk takes the time of its neighbour, or the present when no piece is left, so it
            // does not upset the order of arrival.
            pieces.push_back({pieces.empty() ? now : pieces.back().atMs, std::move(junk)});
        } else {
            pieces.insert(pieces.begin(), {pieces.empty() ? now : pieces.front().atMs, std::move(junk)});
        }
        break;
    }
    case ReplyFault::Delay:
        for (Piece& p : pieces) p.atMs += fault.arg;
        break;
    case ReplyFault::Split:
        // A cut needs a byte on each side, and `total - 1` must not be zero.
        if (total >= 2) {
            // With pieces of 3 and 4 bytes and arg 9, the cut is at 4: one byte of the second
            // piece stays, and its other three come 3 ms later. A cut at 3 falls between the
            // pieces, so nothing is divided and only the second is delayed.
            auto [k, at] = Locate(pieces, 1 + fault.arg % (total - 1));
            const std::uint64_t later = 1 + fault.arg % 7;
            if (at > 0) {
                Piece tail{pieces[k].atMs,
                           {pieces[k].bytes.begin() + static_cast<std::ptrdiff_t>(at), pieces[k].bytes.end()}};
                pieces[k].bytes.resize(at);
                pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(tail));
                ++k;
            }
            for (std::size_t j = k; j < pieces.size(); ++j) pieces[j].atMs += later;
        }
        break;
    }
}

}  // namespace

FuzzLink::FuzzLink(Faults faults, int timeoutMs, bool openSucceeds)
        : ClockedLink(timeoutMs, sim::Bootloader(50)), faults_(std::move(faults))
{
    this->openSucceeds = openSucceeds;
}

bool FuzzLink::OpenPort(const std::string& portName, long rate)
{
    FUZZ_CHECK(opens == 0, "the port is opened twice");
    const bool opened = ClockedLink::OpenPort(portName, rate);
    // The bytes are moved out of the fault table, which the single open checked above allows.
    // Times count from the clock as the base open leaves it.
    for (Babble& b : faults_.babble) Deliver(nowMs + b.afterMs, std::move(b.bytes));
    return opened;
}

void FuzzLink::SetModemLines(ModemLines lines, bool asserted)
{
    FUZZ_CHECK(IsOpen(), "a modem line set on a closed port");
    ClockedLink::SetModemLines(lines, asserted);
}

LinkStatus FuzzLink::Wait(int ms)
{
    FUZZ_CHECK(IsOpen(), "a wait on a closed port");
    FUZZ_CHECK(ms >= 0, "a wait of negative length");
    return ClockedLink::Wait(ms);
}

// The gate for reads and writes only. Waiting, discarding and closing do not pass here, so the run
// may still close the port after a failure.
void FuzzLink::Operation()
{
    FUZZ_CHECK(IsOpen(), "the link is used while closed");
    FUZZ_CHECK(!failure, "the link is used after it failed");
    FUZZ_CHECK(++operations_ < MaxOperations, "the run does not end");
}

void FuzzLink::Fail(LinkStatus status, bool writing)
{
    if (failure) return;
    failure = status;
    failedWriting = writing;
    failedAfterSent = sent.size();
}

LinkStatus FuzzLink::WriteBytes()
{
    Operation();
    // The count of bytes already sent is the index of the one about to go. An injected fault
    // returns before the base call, so that byte is not sent.
    const auto index = static_cast<std::uint32_t>(sent.size());
    if (auto f = faults_.writes.find(index); f != faults_.writes.end()) {
        const LinkStatus s = f->second == WriteFault::PortFailed ? LinkStatus::PortFailed : LinkStatus::TimedOut;
        Fail(s, true);
        return s;
    }
    if (strictPacing) FUZZ_CHECK(AllTaken(), "a byte sent before the device's answer came and was read");
    readsSinceSend_ = 0;
    return ClockedLink::WriteBytes();
}

void FuzzLink::Shape(std::size_t index, std::vector<Piece>& pieces)
{
    auto [from, to] = faults_.replies.equal_range(static_cast<std::uint32_t>(index));
    // Equal keys keep their insertion order, and the order matters: Drop then AppendJunk leaves
    // the junk, the reverse leaves nothing.
    for (auto f = from; f != to; ++f) Bend(pieces, f->second, nowMs);
}

ReadResult FuzzLink::ReadQueued(unsigned maximum)
{
    Operation();
    FUZZ_CHECK(maximum >= 1 && maximum <= RxBufferSize, "a read asks for more than the receive buffer holds");
    // Before anything is sent, the subtraction wraps to 4294967295, so reads ahead of the first
    // byte are found under that index.
    const std::pair<std::uint32_t, std::uint32_t> index{static_cast<std::uint32_t>(sent.size()) - 1, readsSinceSend_++};
    if (auto f = faults_.reads.find(index); f != faults_.reads.end()) {
        switch (f->second.kind) {
        // This read uses up one of the count itself: with 3, it and the next two come back empty.
        // What remains carries over a send, as WriteBytes resets only the read number.
        case ReadFault::ZeroReads: zeroReads_ += f->second.count; break;
        case ReadFault::TimedOut:
            nowMs += static_cast<std::uint64_t>(ReplyTimeoutMs());
            Fail(LinkStatus::TimedOut, false);
            return {LinkStatus::TimedOut, 0};
        case ReadFault::PortFailed: Fail(LinkStatus::PortFailed, false); return {LinkStatus::PortFailed, 0};
        }
    }
    if (zeroReads_ > 0) {
        --zeroReads_;
        return {LinkStatus::Ok, 0};
    }
    const ReadResult r = ClockedLink::ReadQueued(maximum);
    if (r.status != LinkStatus::Ok) {
        Fail(r.status, false);
        return r;
    }
    deliveries.push_back({sent.size(), {RxBuffer.begin(), RxBuffer.begin() + r.count}});
    return r;
}

void FuzzLink::DiscardQueued()
{
    FUZZ_CHECK(IsOpen(), "input discarded on a closed port");
    ClockedLink::DiscardQueued();
}

void FuzzLink::ClosePort()
{
    FUZZ_CHECK(IsOpen(), "a port closed that is not open");
    ClockedLink::ClosePort();
}

std::vector<std::uint8_t> FuzzLink::DeliveredAfter(std::size_t count) const
{
    std::vector<std::uint8_t> all;
    for (const Delivery& d : deliveries) {
        // Only an exact match counts, so the result is the answer read between one send and the
        // next, joined in read order.
        if (d.afterSent == count) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    }
    return all;
}

}  // namespace quillmar::fuzz
