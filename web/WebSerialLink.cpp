// SPDX-License-Identifier: MIT
// The page's link: the port picked in the browser, reached through Web Serial, every wait the browser's.
#include "WebSerialLink.h"

#include "serial/BaudRates.h"

#include <emscripten.h>

#include <algorithm>

// The JavaScript half lives in link.js (QuillmarLink): the port's streams,
// its receive queue and the timers that bound every wait.
EM_ASYNC_JS(int, quillmar_link_open, (int baudRate), { return await QuillmarLink.open(baudRate); });
EM_ASYNC_JS(void, quillmar_link_signals, (int dtr, int rts, int asserted),
            { await QuillmarLink.setSignals(!!dtr, !!rts, !!asserted); });

// A round trip's waits call Asyncify themselves, so that the run goes on in the callback that brings
// the reply, with no promise between it and the next byte: on a loaded machine each microsecond there
// costs the round trip several. The build lists them among ASYNCIFY_IMPORTS.
// (No arrow functions here: the house style's formatter takes C++ for what is JavaScript.)
EM_JS(int, quillmar_link_wait, (int timeoutMs),
      { return Asyncify.handleSleep(function(done) { QuillmarLink.wait(timeoutMs, done); }); });
EM_JS(int, quillmar_link_settle, (), { return Asyncify.handleSleep(function(done) { QuillmarLink.settle(done); }); });
EM_ASYNC_JS(void, quillmar_link_close, (), { await QuillmarLink.close(); });
// Whatever has arrived is taken, and a byte handed to the port, without
// handing control back: a read-back's chunks cost one wait each, not one
// a byte, and a round trip one wait, for its reply.
EM_JS(int, quillmar_link_send, (int byte, int timeoutMs), { return QuillmarLink.send(byte, timeoutMs); });
EM_JS(int, quillmar_link_take, (unsigned char* buffer, int maximum),
      { return QuillmarLink.take(HEAPU8, buffer, maximum); });
EM_JS(int, quillmar_link_failed, (), { return QuillmarLink.failed ? 1 : 0; });
EM_JS(void, quillmar_link_discard, (), { QuillmarLink.discard(); });

namespace quillmar {

namespace {

// What QuillmarLink.send, .settle and .wait answer.
constexpr int JsFailed = -1;
constexpr int JsTimedOut = 0;  // wait
constexpr int JsNotYet = 0;    // send: the last byte is not taken yet
constexpr int JsDone = 1;

// Web Serial opens a port only at a given rate; a baud text outside the
// list opens it at the rate ports start at.
constexpr long UnchosenRate = 9600;

}  // namespace

WebSerialLink::~WebSerialLink()
{
    if (open_) ClosePort();
}

// Web Serial takes any rate a port's driver does.
bool LinkSetsRate(long)
{
    return true;
}

bool WebSerialLink::OpenPort(const std::string& /*portName*/, long rate)
{
    open_ = quillmar_link_open(static_cast<int>(rate != 0 ? rate : UnchosenRate)) != 0;
    failure_ = open_ ? OpenFailure::None : OpenFailure::Other;
    return open_;
}

void WebSerialLink::SetModemLines(ModemLines lines, bool asserted)
{
    // A port without modem lines refuses the signals: nothing is reset then.
    if (open_) quillmar_link_signals(Has(lines, ModemLines::Dtr), Has(lines, ModemLines::Rts), asserted);
}

LinkStatus WebSerialLink::Wait(int ms)
{
    emscripten_sleep(static_cast<unsigned>(std::max(ms, 0)));
    return StopRequested() ? LinkStatus::Interrupted : LinkStatus::Ok;
}

LinkStatus WebSerialLink::WriteBytes()
{
    if (!open_) return LinkStatus::PortFailed;
    if (StopRequested()) return LinkStatus::Interrupted;
    // The port's taking the byte is the nearest Web Serial comes to an
    // empty transmitter, and is waited for before the next byte goes and
    // while the reply is awaited. Refused, or not taken within the reply
    // time-out: a transmitter that stops sending has failed the port, as
    // on the other links.
    int r = quillmar_link_send(TxSlot, replyTimeoutMs_);
    if (r == JsNotYet) {
        if (quillmar_link_settle() != JsDone) return LinkStatus::PortFailed;
        r = quillmar_link_send(TxSlot, replyTimeoutMs_);
    }
    return r == JsDone ? LinkStatus::Ok : LinkStatus::PortFailed;
}

ReadResult WebSerialLink::ReadQueued(unsigned maximum)
{
    if (!open_) return {LinkStatus::PortFailed, 0};
    if (StopRequested()) return {LinkStatus::Interrupted, 0};
    const int limit = static_cast<int>(std::min(maximum, RxBufferSize));
    int n = quillmar_link_take(RxBuffer.data(), limit);
    if (n > 0 || limit == 0) return {LinkStatus::Ok, static_cast<unsigned>(n)};
    if (quillmar_link_failed()) return {LinkStatus::PortFailed, 0};
    const int r = quillmar_link_wait(replyTimeoutMs_);
    if (r == JsFailed) return {LinkStatus::PortFailed, 0};
    if (r == JsTimedOut) return {LinkStatus::TimedOut, 0};
    n = quillmar_link_take(RxBuffer.data(), limit);
    return {LinkStatus::Ok, static_cast<unsigned>(n)};
}

void WebSerialLink::DiscardQueued()
{
    quillmar_link_discard();
}

void WebSerialLink::ClosePort()
{
    if (!open_) return;
    open_ = false;
    quillmar_link_close();
}

}  // namespace quillmar
