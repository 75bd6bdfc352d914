// SPDX-License-Identifier: MIT
// The clocked link: each byte sent fed to the simulator's engine, its replies queued by arrival.
#include "ClockedLink.h"

#include <algorithm>

namespace quillmar::test {

ClockedLink::ClockedLink(int replyTimeoutMs, sim::Bootloader device)
        : replyTimeoutMs_(replyTimeoutMs), device_(std::move(device))
{}

bool ClockedLink::OpenPort(const std::string&, long)
{
    ++opens;
    open_ = openSucceeds;
    Opened();
    return open_;
}

void ClockedLink::SetModemLines(ModemLines lines, bool asserted)
{
    VirtualClockLink::SetModemLines(lines, asserted);
    // Only asserting a line resets the device; releasing one does not. Replies already queued
    // still arrive.
    if (asserted && lines != ModemLines::None) device_.Reset();
}

LinkStatus ClockedLink::WriteBytes()
{
    if (Stopped()) return LinkStatus::Interrupted;
    if (gone_) return LinkStatus::PortFailed;
    const std::size_t index = sent.size();
    Sending();
    // The byte is not added to `sent`, so a retry has the same index and stalls again. With a
    // time-out of 100, a write at 20 fails at 120.
    if (transmitterStopsAt == index) {
        return AdvanceTo(nowMs + static_cast<std::uint64_t>(replyTimeoutMs_)) ? LinkStatus::PortFailed
                                                                              : LinkStatus::Interrupted;
    }
    sent.push_back(TxSlot);
    nowMs += byteMs;
    leftAtMs.push_back(nowMs);
    Left(index);

    std::vector<Piece> pieces;
    const bool answered = !silentFrom || index < *silentFrom;
    // The device is fed even when silent: it acts on the byte, and only its answer is lost.
    for (const sim::Reply& r : device_.Feed(TxSlot).replies) {
        if (answered) pieces.push_back({nowMs + static_cast<std::uint64_t>(r.delayMs), r.bytes});
    }
    if (auto delay = replyDelayMs.find(index); delay != replyDelayMs.end()) {
        for (Piece& p : pieces) p.atMs += delay->second;
    }
    // Called last, so an override sees the final arrival times and may change them, or the pieces.
    Shape(index, pieces);
    for (Piece& p : pieces) {
        // An empty piece would end a read's wait early, with Ok and no bytes.
        if (!p.bytes.empty()) pending_.emplace(p.atMs, std::move(p.bytes));
    }
    // The write that reaches the count still succeeds: with 3, the third returns Ok and the fourth
    // fails. Replies still queued can no longer be read.
    if (hangsUpAfter && sent.size() >= *hangsUpAfter) gone_ = true;
    return LinkStatus::Ok;
}

void ClockedLink::Shape(std::size_t, std::vector<Piece>&) {}

void ClockedLink::Arrive()
{
    while (!pending_.empty() && pending_.begin()->first <= nowMs) {
        const auto& bytes = pending_.begin()->second;
        arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
        pending_.erase(pending_.begin());
    }
}

bool ClockedLink::AllTaken()
{
    Arrive();
    return pending_.empty() && arrived_.empty();
}

ReadResult ClockedLink::ReadQueued(unsigned maximum)
{
    if (Stopped()) return {LinkStatus::Interrupted, 0};
    if (gone_) return {LinkStatus::PortFailed, 0};
    maximum = std::min(maximum, RxBufferSize);
    if (maximum == 0) return {LinkStatus::Ok, 0};
    Arrive();
    if (arrived_.empty()) {
        const std::uint64_t deadline = nowMs + static_cast<std::uint64_t>(replyTimeoutMs_);
        // An arrival exactly at the deadline still counts: with a time-out of 100, a read at 50
        // takes a reply due at 150, while one due at 151 leaves it timed out at 150.
        if (pending_.empty() || pending_.begin()->first > deadline) {
            return AdvanceTo(deadline) ? ReadResult{LinkStatus::TimedOut, 0} : ReadResult{LinkStatus::Interrupted, 0};
        }
        if (!AdvanceTo(pending_.begin()->first)) return {LinkStatus::Interrupted, 0};
        Arrive();
    }
    const auto count = static_cast<unsigned>(std::min<std::size_t>(arrived_.size(), maximum));
    std::copy_n(arrived_.begin(), count, RxBuffer.begin());
    // What did not fit stays for the next read, which then returns without waiting.
    arrived_.erase(arrived_.begin(), arrived_.begin() + count);
    lastTakenAtMs = nowMs;
    return {LinkStatus::Ok, count};
}

void ClockedLink::DiscardQueued()
{
    // Only what has arrived by now is dropped; replies still on their way come later.
    Arrive();
    arrived_.clear();
}

void ClockedLink::ClosePort()
{
    ++closes;
    open_ = false;
}

void ClockedLink::Deliver(std::uint64_t atMs, std::vector<std::uint8_t> bytes)
{
    // These bytes bypass `silentFrom`, `replyDelayMs` and Shape; a time already past means the
    // next look finds them.
    pending_.emplace(atMs, std::move(bytes));
}

}  // namespace quillmar::test
