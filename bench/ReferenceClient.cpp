// SPDX-License-Identifier: MIT
// quillmar-bench-floor: the same conversation as a full Quillmar run, made
// of nothing but the bare calls per byte (write, tcdrain, poll, read), so
// that the benchmark can tell what the path itself costs from what the
// tool adds. It shares no code with the tool on purpose. Its progress goes
// to file descriptor 3 as the tool's --progress-fd writes it, a line each
// time the whole percentage changes, because the benchmark times the flash
// write by those lines.
//
// Usage: quillmar-bench-floor PORT BAUD FLASH-IMAGE EEPROM-IMAGE
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned ReadBackSize = 6144;
constexpr unsigned EepromSize = 512;
constexpr int ReplyTimeoutMs = 5000;

int fd = -1;
std::array<std::uint8_t, 4096> rx;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "quillmar-bench-floor: %s\n", what);
    std::exit(3);
}

void Send(std::uint8_t byte)
{
    if (write(fd, &byte, 1) != 1) Fail("write");
    tcdrain(fd);
}

// Waits for at least one byte and takes what has come, as the tool does.
unsigned Reply()
{
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, ReplyTimeoutMs);
        if (r == 0) Fail("device not responding");
        if (r < 0) {
            if (errno == EINTR) continue;
            Fail("poll");
        }
        ssize_t n = read(fd, rx.data(), rx.size());
        if (n > 0) return static_cast<unsigned>(n);
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) Fail("read");
    }
}

void Command(std::uint8_t byte)
{
    Send(byte);
    Reply();
}

constexpr int ProgressFd = 3;

void Phase(const char* memory, const char* action, unsigned total)
{
    dprintf(ProgressFd, "{\"event\":\"phase_started\",\"memory\":\"%s\",\"action\":\"%s\",\"total\":%u}\n", memory,
            action, total);
}

void Progress(unsigned counter, unsigned total, unsigned& lastPercent)
{
    const unsigned percent = counter * 100 / total;
    if (percent == lastPercent && counter < total) return;
    lastPercent = percent;
    dprintf(ProgressFd, "{\"event\":\"progress\",\"done\":%u,\"total\":%u}\n", counter, total);
}

// Reads `count` data bytes of a read-back stream whose first chunk is in rx
// and compares the first image.size() of them. Returns the mismatches.
unsigned ReadBack(unsigned firstChunk, const std::vector<std::uint8_t>& image, unsigned count)
{
    unsigned length = firstChunk, index = 1, mismatches = 0, percent = 0;
    for (unsigned taken = 0; taken < count; ++taken) {
        if (index == length) {
            length = Reply();
            index = 0;
        }
        const std::uint8_t found = rx[index++];
        if (taken < image.size() && found != image[taken]) ++mismatches;
        Progress(taken + 1, count, percent);
    }
    return mismatches;
}

std::vector<std::uint8_t> Load(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail("cannot read an image");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void Sleep(long ms)
{
    timespec t{ms / 1000, (ms % 1000) * 1'000'000};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: quillmar-bench-floor PORT BAUD FLASH-IMAGE EEPROM-IMAGE\n");
        return 2;
    }
    const std::vector<std::uint8_t> flash = Load(argv[3]);
    const std::vector<std::uint8_t> eeprom = Load(argv[4]);
    if (flash.empty() || flash.size() > ReadBackSize || eeprom.empty() || eeprom.size() > EepromSize)
        Fail("images must be 1..6144 and 1..512 bytes");

    fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) Fail("cannot open the port");
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    const speed_t speed = std::atol(argv[2]) == 19200 ? B19200 : B115200;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(fd, TCSANOW, &t);

    int dtr = TIOCM_DTR;
    ioctl(fd, TIOCMBIS, &dtr);
    Sleep(100);
    ioctl(fd, TIOCMBIC, &dtr);
    Sleep(100);

    for (std::uint8_t c : {'b', 'i', 'v'}) Command(c);

    unsigned percent = 0;
    Phase("flash", "write", static_cast<unsigned>(flash.size()));
    Command('e');
    Reply();  // the erase is answered again once it is done
    Command('w');
    Command('f');
    Send(static_cast<std::uint8_t>(flash.size() >> 8));
    Send(static_cast<std::uint8_t>(flash.size() & 0xFF));
    for (unsigned i = 0; i < flash.size(); ++i) {
        Command(flash[i]);
        Progress(i + 1, static_cast<unsigned>(flash.size()), percent);
    }
    Command('r');
    Send('f');
    Phase("flash", "verify", ReadBackSize);
    unsigned bad = ReadBack(Reply(), flash, ReadBackSize);

    Command('w');
    Command('e');
    for (unsigned i = 0; i < EepromSize; ++i) Send(i < eeprom.size() ? eeprom[i] : 0xFF);
    Reply();
    Command('r');
    Send('e');
    Phase("eeprom", "verify", EepromSize);
    bad += ReadBack(Reply(), eeprom, EepromSize);

    Command('q');
    close(fd);
    if (bad != 0) {
        std::fprintf(stderr, "quillmar-bench-floor: %u bytes differ\n", bad);
        return 1;
    }
    return 0;
}
