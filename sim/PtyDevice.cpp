// SPDX-License-Identifier: MIT
// The simulator's loop: the bootloader on a pty, paced at the line's rate, with its faults.
#include "PtyDevice.h"

#include "LineSettings.h"
#include "MemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quillmar::sim {

namespace {

using Nanos = std::int64_t;

constexpr Nanos NsPerMs = 1'000'000;
constexpr Nanos NsPerSecond = 1'000'000'000;
// Closer than this to a deadline the loop sleeps to the instant itself
// rather than trust poll's wake-up to be on time.
constexpr Nanos SleepWindowNs = 200'000;
constexpr int ClientPollMs = 10;

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    const int saved = errno;
    const char note = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &note, 1);
    errno = saved;
}

bool InstallSignals(std::string& error)
{
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}

Nanos Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<Nanos>(t.tv_sec) * NsPerSecond + t.tv_nsec;
}

timespec Timespec(Nanos ns)
{
    return {static_cast<time_t>(ns / NsPerSecond), static_cast<long>(ns % NsPerSecond)};
}

// Absolute deadlines, so that pacing errors never add up.
void SleepUntil(Nanos deadline)
{
    const timespec at = Timespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        if (Now() >= deadline) break;
    }
}

void Diagnose(const std::string& text)
{
    std::fprintf(stderr, "quillmar-sim: %s\n", text.c_str());
}

}  // namespace

PtyDevice::PtyDevice(Bootloader& device, DeviceSettings settings) : device_(device), settings_(std::move(settings))
{
    if (settings_.baud > 0) byteNs_ = 10 * NsPerSecond / settings_.baud;
}

PtyDevice::~PtyDevice()
{
    if (log_ != nullptr) std::fclose(log_);
    if (capture_ != nullptr) std::fclose(capture_);
    if (lineLog_ != nullptr) std::fclose(lineLog_);
}

int PtyDevice::Run()
{
    // From before the link appears: a client may be watching for it.
    awakeAt_ = Now() + static_cast<Nanos>(settings_.lateMs) * NsPerMs;
    std::string error;
    if (!OpenTraces() || !InstallSignals(error) || !pty_.Open(settings_.raw, error)
        || (!settings_.linkPath.empty() && !pty_.Link(settings_.linkPath, error))) {
        if (!error.empty()) Diagnose(error);
        return 1;
    }
    // The default timer slack lets every sleep end up to 50 us late; with
    // one late reply per flash byte the simulated line would run ~5 % slow
    // at 19200 baud, which is the simulator's error, not the host's.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // The only thing on stdout, so that a script can take it as the port.
    std::printf("%s\n", pty_.SlavePath().c_str());
    std::fflush(stdout);

    bool failed = false;
    while (WaitForClient()) {
        Diagnose("client connected");
        if (settings_.junk > 0) {
            std::vector<std::uint8_t> junk(settings_.junk);
            for (unsigned i = 0; i < settings_.junk; ++i) junk[i] = static_cast<std::uint8_t>(i);
            Schedule(Now(), junk);
        }
        const Outcome outcome = RunSession();
        if (outcome == Outcome::HungUp) {
            Diagnose("hanging up after " + std::to_string(received_) + " bytes received, " + std::to_string(sent_)
                     + " sent");
            pty_.Close();
            break;
        }
        if (outcome != Outcome::ClientLeft) {
            failed = outcome == Outcome::Failed;
            break;
        }
        EndSession();
        Diagnose("client left; device reset");
        if (settings_.once) break;
    }

    FlushTraces();
    if (!SaveMemories()) failed = true;
    pty_.RemoveLink();
    pty_.Close();
    return failed ? 1 : 0;
}

bool PtyDevice::OpenTraces()
{
    auto open = [](const std::string& path, std::FILE*& file) {
        if (path.empty()) return true;
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) Diagnose(path + ": " + std::strerror(errno));
        return file != nullptr;
    };
    return open(settings_.logPath, log_) && open(settings_.capturePath, capture_)
        && open(settings_.lineLogPath, lineLog_);
}

// Between clients the master reports POLLHUP at once, so this sleeps in
// short steps rather than spin; an open note ends the sleep early. False
// when a signal asks the program to end.
bool PtyDevice::WaitForClient()
{
    for (;;) {
        // Notes from before now belong to the client that has gone.
        pty_.DiscardClientNotes();
        pollfd master{pty_.Master(), POLLIN, 0};
        poll(&master, 1, 0);
        // Data with the hang-up: a client came and went between two looks.
        if (!(master.revents & POLLHUP) || (master.revents & POLLIN)) return true;
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {pty_.ClientNotes(), POLLIN, 0}};
        if (poll(fds, 2, ClientPollMs) > 0 && (fds[0].revents & POLLIN)) return false;
    }
}

PtyDevice::Outcome PtyDevice::RunSession()
{
    for (;;) {
        if (!ProcessDue(Now())) return Outcome::HungUp;
        QueueDue(Now());
        if (!WritePending()) return Outcome::HungUp;
        FlushTraces();

        const std::optional<Nanos> deadline = NextDeadline();
        const Nanos left = deadline ? *deadline - Now() : 0;
        pollfd fds[3] = {
            {signalPipe[0], POLLIN, 0},
            {pty_.Master(), static_cast<short>(POLLIN | (unwritten_.empty() ? 0 : POLLOUT)), 0},
            {pty_.ClientNotes(), POLLIN, 0},
        };
        timespec timeout = Timespec(std::max<Nanos>(0, left - SleepWindowNs));
        if (ppoll(fds, 3, deadline ? &timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            Diagnose(std::string("poll: ") + std::strerror(errno));
            return Outcome::Failed;
        }
        if (fds[0].revents & POLLIN) return Outcome::Signalled;

        bool clientGone = (fds[1].revents & (POLLHUP | POLLERR)) != 0;
        if (!clientGone && (fds[2].revents & POLLIN)) clientGone = pty_.TakeClientClose();
        if (!clientGone && (fds[1].revents & POLLIN)) clientGone = ReadInput();
        if (clientGone) {
            // What the client wrote before it closed still reached the
            // device; it is taken in, and its answers go nowhere. Only a
            // read that ends on the hang-up proves nobody else wrote: once a
            // new client holds the line, what is queued counts as its own.
            const std::size_t before = inbox_.size();
            if (!ReadInput()) {
                carried_.assign(inbox_.begin() + static_cast<std::ptrdiff_t>(before), inbox_.end());
                inbox_.resize(before);
            }
            while (!inbox_.empty()) {
                const std::uint8_t byte = inbox_.front().byte;
                inbox_.pop_front();
                if (!Handle(byte, Now())) return Outcome::HungUp;
            }
            return Outcome::ClientLeft;
        }
        if (deadline && left <= SleepWindowNs) SleepUntil(*deadline);
    }
}

void PtyDevice::EndSession()
{
    FlushTraces();
    inbox_ = std::move(carried_);
    carried_.clear();
    outbox_.clear();
    unwritten_.clear();
    lastProcessed_ = busyUntil_ = lineFree_ = 0;
    sessionHeard_ = false;
    device_.Reset();
    pty_.ResetLine();
    if (settings_.keepExclusive) return;
    switch (pty_.ClearExclusive()) {
    case PseudoTerminal::Exclusive::Cleared: Diagnose("the client left the line exclusive; cleared"); break;
    case PseudoTerminal::Exclusive::OnlyRootMayClear:
        Diagnose("the client left the line exclusive, and only root may clear it: restart quillmar-sim");
        break;
    case PseudoTerminal::Exclusive::NotSet: break;
    }
}

// Takes in everything queued, stamped with when it was seen. True when the
// read ran into the hang-up: no client has the line.
bool PtyDevice::ReadInput()
{
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t n = read(pty_.Master(), buffer, sizeof buffer);
        if (n > 0) {
            if (!sessionHeard_) FirstByteOfSession();
            const Nanos arrival = Now();
            for (ssize_t i = 0; i < n; ++i) inbox_.push_back({buffer[i], arrival});
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EIO: the last client closed the slave.
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// A client sets up the line before it sends: its first byte is when to look.
void PtyDevice::FirstByteOfSession()
{
    sessionHeard_ = true;
    const std::optional<LineSettings> line = ReadLineSettings(pty_.Master());
    if (!line) return;
    if (lineLog_ != nullptr) {
        std::fprintf(lineLog_, "%s\n", Describe(*line).c_str());
        std::fflush(lineLog_);
    }
    if (settings_.followLine) byteNs_ = line->rate > 0 ? 10 * NsPerSecond / line->rate : 0;
}

bool PtyDevice::ProcessDue(Nanos now)
{
    while (!inbox_.empty()) {
        const Nanos at = ProcessTime(inbox_.front());
        if (at > now) break;
        const std::uint8_t byte = inbox_.front().byte;
        inbox_.pop_front();
        if (!Handle(byte, at)) return false;
    }
    return true;
}

// A paced byte is only complete one byte time after it could start, and the
// device takes nothing new until it has answered the last byte.
PtyDevice::Nanos PtyDevice::ProcessTime(const Inbound& in) const
{
    return std::max(std::max(in.arrival, lastProcessed_) + byteNs_, busyUntil_);
}

bool PtyDevice::Handle(std::uint8_t byte, Nanos at)
{
    const std::uint64_t index = received_++;
    // Not yet running: the byte is on the line but nothing takes it.
    Step step = at < awakeAt_ ? Step{"unheard", {}, false} : device_.Feed(byte);
    if (log_ != nullptr) {
        std::fprintf(log_, "%llu 0x%02x %s\n", static_cast<unsigned long long>(index), byte, step.role.c_str());
    }
    if (capture_ != nullptr) std::fputc(byte, capture_);
    lastProcessed_ = at;
    busyUntil_ = std::max(busyUntil_, at);

    if (settings_.hangupAfter && received_ >= *settings_.hangupAfter) return false;
    // Saved before the answer goes out, so a host that has its reply finds
    // the file complete.
    if (step.ended) SaveMemories();

    const bool mute = settings_.silent || (settings_.stopAfter && index >= *settings_.stopAfter);
    if (mute) return true;
    const auto& slow = settings_.delayAt;
    const bool delayed = slow.empty() || std::find(slow.begin(), slow.end(), index) != slow.end();
    const int extraMs = delayed ? settings_.replyDelayMs : 0;
    for (const Reply& reply : step.replies) {
        Schedule(at + static_cast<Nanos>(reply.delayMs + extraMs) * NsPerMs, reply.bytes);
    }
    return true;
}

void PtyDevice::Schedule(Nanos ready, const std::vector<std::uint8_t>& bytes)
{
    if (bytes.empty()) return;
    if (byteNs_ == 0) {
        const Nanos due = std::max(ready, lineFree_);
        outbox_.push_back({due, bytes});
        lineFree_ = due;
    } else {
        for (std::uint8_t byte : bytes) {
            lineFree_ = std::max(ready, lineFree_) + byteNs_;
            outbox_.push_back({lineFree_, {byte}});
        }
    }
    busyUntil_ = std::max(busyUntil_, lineFree_);
}

void PtyDevice::QueueDue(Nanos now)
{
    while (!outbox_.empty() && outbox_.front().due <= now) {
        const std::vector<std::uint8_t>& bytes = outbox_.front().bytes;
        unwritten_.insert(unwritten_.end(), bytes.begin(), bytes.end());
        outbox_.pop_front();
    }
}

// False once the hang-up-after-sending fault is due.
bool PtyDevice::WritePending()
{
    std::size_t done = 0;
    while (done < unwritten_.size()) {
        std::size_t want = unwritten_.size() - done;
        if (settings_.hangupAfterSent) {
            if (sent_ >= *settings_.hangupAfterSent) return false;
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *settings_.hangupAfterSent - sent_));
        }
        ssize_t n = write(pty_.Master(), unwritten_.data() + done, want);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            sent_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: the client is not reading; poll says when there is room.
        // Anything else: the client has gone, which poll reports next.
        break;
    }
    unwritten_.erase(unwritten_.begin(), unwritten_.begin() + static_cast<std::ptrdiff_t>(done));
    return !settings_.hangupAfterSent || sent_ < *settings_.hangupAfterSent;
}

std::optional<PtyDevice::Nanos> PtyDevice::NextDeadline() const
{
    std::optional<Nanos> next;
    if (!inbox_.empty()) next = ProcessTime(inbox_.front());
    if (!outbox_.empty()) next = next ? std::min(*next, outbox_.front().due) : outbox_.front().due;
    return next;
}

void PtyDevice::FlushTraces()
{
    if (log_ != nullptr) std::fflush(log_);
    if (capture_ != nullptr) std::fflush(capture_);
}

bool PtyDevice::SaveMemories()
{
    bool ok = true;
    std::string error;
    if (!settings_.flashOut.empty() && !SaveMemory(settings_.flashOut, device_.Flash(), error)) {
        Diagnose(error);
        ok = false;
    }
    if (!settings_.eepromOut.empty() && !SaveMemory(settings_.eepromOut, device_.Eeprom(), error)) {
        Diagnose(error);
        ok = false;
    }
    return ok;
}

}  // namespace quillmar::sim
