// SPDX-License-Identifier: MIT
// The scripted link: each queued chunk is what one read finds, each byte sent handed to the script.
#include "ScriptedLink.h"

#include <algorithm>

namespace quillmar::test {

// Plays a port in memory: each byte sent is recorded and handed to the script, and reads take the
// queued chunks from the front. Opening picks its outcome from the test's switches, where a rate
// of 0 is never refused as a rate.
bool ScriptedLink::OpenPort(const std::string& portName, long rate)
{
    ++opens;
    openedName = portName;
    openedRate = rate;
    openFailure_ = !openSucceeds     ? OpenFailure::Other
        : rate != 0 && !rateSucceeds ? OpenFailure::RateRefused
                                     : OpenFailure::None;
    return openFailure_ == OpenFailure::None;
}

LinkStatus ScriptedLink::WriteBytes()
{
    Sending();
    sent.push_back(TxSlot);
    // Recorded first, so the script finds this byte at the end of sent.
    if (onSend) onSend(TxSlot, *this);
    return LinkStatus::Ok;
}

ReadResult ScriptedLink::ReadQueued(unsigned maximum)
{
    readMaximums.push_back(maximum);
    if (chunks_.empty()) return {whenSilent, 0};
    std::vector<std::uint8_t>& front = chunks_.front();
    const auto count = static_cast<unsigned>(std::min<std::size_t>({front.size(), maximum, RxBuffer.size()}));
    std::copy_n(front.begin(), count, RxBuffer.begin());
    // The rest of a chunk stays in front: 5 bytes read 2 at a time come as 2, 2 and 1.
    front.erase(front.begin(), front.begin() + count);
    if (front.empty()) chunks_.pop_front();
    return {LinkStatus::Ok, count};
}

void ScriptedLink::Queue(std::vector<std::uint8_t> chunk)
{
    chunks_.push_back(std::move(chunk));
}

}  // namespace quillmar::test
