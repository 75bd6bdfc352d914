// SPDX-License-Identifier: MIT
// POSIX's regular-file reader: stat, an open that never waits, fstat, then read to the end.
#include "RegularFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Image ReadRegularFile(const std::string& path, std::uint64_t maxSize)
{
    Image image;
    // Opening a device can be an act of its own (a watchdog arms), so the
    // path is looked at first. But it can be swapped for a FIFO before the
    // open, which would then wait for a writer for ever, with the port
    // held: the open does not wait, and what it opened is checked again.
    auto failed = [&image](int error) {
        image.error = std::error_code(error, std::generic_category());
        return image;
    };
    // What is there instead of a regular file: only a directory has words of its own.
    auto notAFile = [&](const struct stat& node) { return S_ISDIR(node.st_mode) ? failed(EISDIR) : image; };
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return notAFile(info);
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) return failed(errno);
    if (fstat(file.Get(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return notAFile(info);
    int readError = 0;
    Image loaded = ReadMeasured(static_cast<std::uint64_t>(info.st_size), maxSize,
                                [&file, &readError](std::uint8_t* buffer, std::size_t count) -> long long {
                                    for (;;) {
                                        const ssize_t n = read(file.Get(), buffer, count);
                                        if (n >= 0) return n;
                                        if (errno != EINTR) {
                                            readError = errno;
                                            return -1;
                                        }
                                    }
                                });
    if (readError != 0) loaded.error = std::error_code(readError, std::generic_category());
    return loaded;
}

}  // namespace quillmar
