// SPDX-License-Identifier: MIT
// The stop request every system's signal handler raises, and the signal behind it.
#include "Console.h"

namespace quillmar::console {

namespace {

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "raised from a signal handler");

std::atomic<bool> stopRequest{false};
std::atomic<int> stopSignal{0};

}  // namespace

bool RaiseStopRequest(int signal)
{
    if (stopRequest.exchange(true)) return false;
    stopSignal.store(signal);
    return true;
}

const std::atomic<bool>& StopRequest()
{
    return stopRequest;
}

int StopSignal()
{
    return stopSignal.load();
}

}  // namespace quillmar::console
