// SPDX-License-Identifier: MIT
// The simulator's memories loaded from and saved to raw files.
#include "MemoryFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace quillmar::sim {

// Copies a memory to or from a file in one unformatted transfer, reporting failure through the
// return value and a message that starts with the path.
bool LoadMemory(const std::string& path, std::span<std::uint8_t> memory, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    in.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    // A short file sets only the eof and fail bits, so it passes here.
    if (in.bad()) {
        error = path + ": read failed";
        return false;
    }
    return true;
}

bool SaveMemory(const std::string& path, std::span<const std::uint8_t> memory, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    // Closing flushes the buffer, so the check below also catches late write errors, as well as a
    // failed open.
    out.close();
    if (!out) {
        error = path + ": write failed";
        return false;
    }
    return true;
}

}  // namespace quillmar::sim
