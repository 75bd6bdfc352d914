// SPDX-License-Identifier: MIT
// Temporary directories that clean up after themselves, files of bytes and test images.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quillmar::test {

// A fresh directory under the system's temporary one, removed with its
// contents when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    // The bytes written into the file `name` here; its path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFile(const std::string& path);

// count bytes of a pattern in which every byte value occurs.
std::vector<std::uint8_t> PatternImage(std::size_t count, unsigned seed = 0);

// The bytes of a conversation, for comparing with what the device received.
std::vector<std::uint8_t> Bytes(const std::string& commands);
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts);

}  // namespace quillmar::test
