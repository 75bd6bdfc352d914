// SPDX-License-Identifier: MIT
// Win32's regular-file reader: attributes by name, a disk file by its handle, read to the end.
#include "RegularFile.h"

#include <windows.h>

namespace quillmar {

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

Image ReadRegularFile(const std::string& path, std::uint64_t maxSize)
{
    Image image;
    // A device or a pipe is never opened as an image: looked at by name
    // first, then by what the open gave (a name can be swapped between).
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            image.error = std::make_error_code(std::errc::no_such_file_or_directory);
        else if (error == ERROR_ACCESS_DENIED)
            image.error = std::make_error_code(std::errc::permission_denied);
        return image;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        image.error = std::make_error_code(std::errc::is_a_directory);
        return image;
    }
    if (attributes & FILE_ATTRIBUTE_DEVICE) return image;
    Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (file.Get() == INVALID_HANDLE_VALUE || GetFileType(file.Get()) != FILE_TYPE_DISK
        || !GetFileSizeEx(file.Get(), &size))
        return image;
    Image loaded = ReadMeasured(static_cast<std::uint64_t>(size.QuadPart), maxSize,
                                [&file](std::uint8_t* buffer, std::size_t count) -> long long {
                                    DWORD n = 0;
                                    if (!ReadFile(file.Get(), buffer, static_cast<DWORD>(count), &n, nullptr))
                                        return -1;
                                    return n;
                                });
    if (loaded.status == ImageStatus::Unreadable) loaded.error = std::make_error_code(std::errc::io_error);
    return loaded;
}

}  // namespace quillmar
