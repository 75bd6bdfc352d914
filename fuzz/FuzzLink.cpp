// SPDX-License-Identifier: MIT
#include "FuzzLink.h"

#include "Check.h"

#include <algorithm>

namespace quillmar::fuzz {

namespace {

// Far beyond any run: a run past it is stuck in a loop.
constexpr std::uint64_t MaxOperations = 20'000'000;

struct Piece {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
};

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
        if (pos < pieces[k].bytes.size()) return {k, pos};
        pos -= pieces[k].bytes.size();
    }
    return {pieces.size(), 0};
}

void Bend(std::vector<Piece>& pieces, const ReplyFault& fault, std::uint64_t now)
{
    const std::size_t total = Total(pieces);
    switch (fault.kind) {
    case ReplyFault::Drop:
        pieces.clear();
        break;
    case ReplyFault::Corrupt:
        if (total > 0) {
            auto [k, at] = Locate(pieces, fault.arg % total);
            pieces[k].bytes[at] ^= 0xA5;
        }
        break;
    case ReplyFault::Truncate:
        if (total > 0) {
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
            pieces.push_back({pieces.empty() ? now : pieces.back().at, std::move(junk)});
        } else {
            pieces.insert(pieces.begin(), {pieces.empty() ? now : pieces.front().at, std::move(junk)});
        }
        break;
    }
    case ReplyFault::Delay:
        for (Piece& p : pieces) p.at += fault.arg;
        break;
    case ReplyFault::Split:
        if (total >= 2) {
            auto [k, at] = Locate(pieces, 1 + fault.arg % (total - 1));
            const std::uint64_t later = 1 + fault.arg % 7;
            if (at > 0) {
                Piece tail{pieces[k].at, {pieces[k].bytes.begin() + static_cast<std::ptrdiff_t>(at), pieces[k].bytes.end()}};
                pieces[k].bytes.resize(at);
                pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::move(tail));
                ++k;
            }
            for (std::size_t j = k; j < pieces.size(); ++j) pieces[j].at += later;
        }
        break;
    }
}

}  // namespace

FuzzLink::FuzzLink(Faults faults, int timeoutMs, bool openSucceeds)
    : faults_(std::move(faults)), timeoutMs_(timeoutMs), openSucceeds_(openSucceeds)
{
}

bool FuzzLink::OpenPort(const std::string&, const std::string&)
{
    FUZZ_CHECK(opens == 0, "the port is opened twice");
    ++opens;
    open_ = openSucceeds_;
    for (Babble& b : faults_.babble) pending_.emplace(now + b.afterMs, std::move(b.bytes));
    return open_;
}

bool FuzzLink::SetBaudRate(long)
{
    FUZZ_CHECK(open_, "a rate set on a closed port");
    return true;
}

// A reset line asserted holds the chip in reset: whatever it was doing is gone.
void FuzzLink::SetModemLines(ModemLines lines, bool asserted)
{
    FUZZ_CHECK(open_, "a modem line set on a closed port");
    if (asserted && lines != ModemLines::None) device_.Reset();
}

LinkStatus FuzzLink::Wait(int ms)
{
    FUZZ_CHECK(open_, "a wait on a closed port");
    FUZZ_CHECK(ms >= 0, "a wait of negative length");
    now += static_cast<std::uint64_t>(ms);
    return LinkStatus::Ok;
}

void FuzzLink::Operation()
{
    FUZZ_CHECK(open_, "the link is used while closed");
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
    const auto index = static_cast<std::uint32_t>(sent.size());
    if (auto f = faults_.writes.find(index); f != faults_.writes.end()) {
        const LinkStatus s = f->second == WriteFault::PortFailed ? LinkStatus::PortFailed : LinkStatus::TimedOut;
        Fail(s, true);
        return s;
    }
    if (strictPacing) {
        Arrive();
        FUZZ_CHECK(pending_.empty(), "a byte sent before the device's answer came");
        FUZZ_CHECK(arrived_.empty(), "a byte sent with the device's bytes left unread");
    }
    sent.push_back(TxSlot);
    readsSinceSend_ = 0;
    now += 1;
    Answer(TxSlot);
    return LinkStatus::Ok;
}

void FuzzLink::Answer(std::uint8_t byte)
{
    std::vector<Piece> pieces;
    for (const sim::Reply& r : device_.Feed(byte).replies) {
        pieces.push_back({now + static_cast<std::uint64_t>(r.delayMs), r.bytes});
    }
    auto [from, to] = faults_.replies.equal_range(static_cast<std::uint32_t>(sent.size() - 1));
    for (auto f = from; f != to; ++f) Bend(pieces, f->second, now);
    for (Piece& p : pieces) {
        if (!p.bytes.empty()) pending_.emplace(p.at, std::move(p.bytes));
    }
}

void FuzzLink::Arrive()
{
    while (!pending_.empty() && pending_.begin()->first <= now) {
        const auto& bytes = pending_.begin()->second;
        arrived_.insert(arrived_.end(), bytes.begin(), bytes.end());
        pending_.erase(pending_.begin());
    }
}

ReadResult FuzzLink::ReadQueued(unsigned maximum)
{
    Operation();
    FUZZ_CHECK(maximum >= 1 && maximum <= RxBufferSize, "a read asks for more than the receive buffer holds");
    const std::pair<std::uint32_t, std::uint32_t> index{static_cast<std::uint32_t>(sent.size()) - 1,
                                                        readsSinceSend_++};
    if (auto f = faults_.reads.find(index); f != faults_.reads.end()) {
        switch (f->second.kind) {
        case ReadFault::ZeroReads:
            zeroReads_ += f->second.count;
            break;
        case ReadFault::TimedOut:
            now += static_cast<std::uint64_t>(timeoutMs_);
            Fail(LinkStatus::TimedOut, false);
            return {LinkStatus::TimedOut, 0};
        case ReadFault::PortFailed:
            Fail(LinkStatus::PortFailed, false);
            return {LinkStatus::PortFailed, 0};
        }
    }
    if (zeroReads_ > 0) {
        --zeroReads_;
        return {LinkStatus::Ok, 0};
    }

    Arrive();
    if (arrived_.empty()) {
        if (pending_.empty() || pending_.begin()->first > now + static_cast<std::uint64_t>(timeoutMs_)) {
            now += static_cast<std::uint64_t>(timeoutMs_);
            Fail(LinkStatus::TimedOut, false);
            return {LinkStatus::TimedOut, 0};
        }
        now = pending_.begin()->first;
        Arrive();
    }
    const auto count = static_cast<unsigned>(std::min<std::size_t>(arrived_.size(), maximum));
    std::copy_n(arrived_.begin(), count, RxBuffer.begin());
    deliveries.push_back({sent.size(), {arrived_.begin(), arrived_.begin() + count}});
    arrived_.erase(arrived_.begin(), arrived_.begin() + count);
    return {LinkStatus::Ok, count};
}

void FuzzLink::DiscardQueued()
{
    FUZZ_CHECK(open_, "input discarded on a closed port");
    Arrive();
    arrived_.clear();
}

void FuzzLink::ClosePort()
{
    FUZZ_CHECK(open_, "a port closed that is not open");
    ++closes;
    open_ = false;
}

std::vector<std::uint8_t> FuzzLink::DeliveredAfter(std::size_t count) const
{
    std::vector<std::uint8_t> all;
    for (const Delivery& d : deliveries) {
        if (d.afterSent == count) all.insert(all.end(), d.bytes.begin(), d.bytes.end());
    }
    return all;
}

}  // namespace quillmar::fuzz
