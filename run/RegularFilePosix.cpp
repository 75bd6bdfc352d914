// SPDX-License-Identifier: MIT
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
    struct stat info{};
    if (stat(path.c_str(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return notAFile(info);
    Descriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) return failed(errno);
    if (fstat(file.Get(), &info) != 0) return failed(errno);
    if (!S_ISREG(info.st_mode)) return notAFile(info);
    if (static_cast<std::uint64_t>(info.st_size) > maxSize) {
        image.status = ImageStatus::TooLarge;
        image.fileSize = static_cast<std::uint64_t>(info.st_size);
        return image;
    }

    // One byte past the limit tells a file that grew since it was measured.
    image.bytes.resize(static_cast<std::size_t>(maxSize) + 1);
    std::size_t got = 0;
    while (got < image.bytes.size()) {
        const ssize_t n = read(file.Get(), image.bytes.data() + got, image.bytes.size() - got);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            image.bytes.clear();
            return failed(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    image.bytes.resize(got);
    if (got > maxSize) {
        image.bytes.clear();
        image.status = ImageStatus::TooLarge;
        image.fileSize = got;
        return image;
    }
    image.status = ImageStatus::Ok;
    return image;
}

}  // namespace quillmar
