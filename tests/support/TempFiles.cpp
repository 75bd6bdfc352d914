// SPDX-License-Identifier: MIT
// Temporary directories, files of bytes, and the patterns the tests program.
#include "TempFiles.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace quillmar::test {

// Gives tests scratch files and the byte strings they compare. A TempDir makes its directory when
// built and removes the tree when destroyed, so paths handed out by Write stay good only while it
// lives. Write goes through WriteFile, which replaces an existing file.
TempDir::TempDir()
{
    // mkdtemp's way, which Windows lacks: a random name, until one is new.
    static std::mt19937_64 random{std::random_device{}()};
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "quillmar-test-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            path_ = base / name;
            return;
        }
        // A name already taken gives false with no error, and the loop draws another; a real error
        // ends the tries at once.
        if (error) break;
    }
    throw std::runtime_error("cannot make a temporary directory in " + base.string());
}

TempDir::~TempDir()
{
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string TempDir::Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    const std::string path = *this / name;
    WriteFile(path, bytes);
    return path;
}

std::vector<std::uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> PatternImage(std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes(count);
    // As 7 is odd, each full block of 256 holds every byte value once. The k / 256 term shifts
    // each block by one: with seed 0, byte 0 is 0 and byte 256 is 1, so swapped blocks differ.
    for (std::size_t k = 0; k < count; ++k) bytes[k] = static_cast<std::uint8_t>((k * 7 + seed + k / 256) & 0xFF);
    return bytes;
}

std::vector<std::uint8_t> Bytes(const std::string& commands)
{
    return {commands.begin(), commands.end()};
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace quillmar::test
