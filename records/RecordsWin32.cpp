// SPDX-License-Identifier: MIT
// Windows' record ids from BCryptGenRandom, the computer's DNS host name, and network drives.
#include "Records.h"
#include "NetworkShare.h"

#include "run/HexText.h"

#include <windows.h>
#include <bcrypt.h>

#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace quillmar {

namespace {

// \\server\share\..., and the long form \\?\UNC\server\share\...; not \\?\C:\ or a device's \\.\.
bool IsUnc(std::wstring_view path)
{
    const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // Three characters at least, so that path[2] below exists.
    if (path.size() < 3 || !slash(path[0]) || !slash(path[1])) return false;
    // The prefix is four characters long. What follows decides: UNC\server\share is a share,
    // C:\records is not.
    if ((path[2] == L'?' || path[2] == L'.') && path.size() > 3 && slash(path[3])) {
        std::wstring_view rest = path.substr(4);
        return rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') && (rest[1] == L'N' || rest[1] == L'n')
            && (rest[2] == L'C' || rest[2] == L'c') && slash(rest[3]);
    }
    return true;
}

}  // namespace

// Empty when the path is on no share, else the reason to show.
std::string NetworkShare(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path given(path);
    const std::wstring absolute = std::filesystem::absolute(given, error).wstring();
    // Both forms are tested, as a relative path shows its share only once made absolute.
    if (IsUnc(given.wstring()) || IsUnc(absolute))
        return std::string("on a network share (a UNC path): ") + network_share::Advice;
    wchar_t volume[MAX_PATH + 1] = {};
    // A mapped drive letter looks local until its volume's type is asked. When the volume cannot
    // be found, no share is reported.
    if (!GetVolumePathNameW(absolute.c_str(), volume, MAX_PATH)) return {};
    if (IsUnc(volume)) return std::string("on a network share (a UNC path): ") + network_share::Advice;
    if (GetDriveTypeW(volume) == DRIVE_REMOTE) return std::string("on a network drive: ") + network_share::Advice;
    return {};
}

std::string NewRecordId()
{
    unsigned char bytes[16];
    // A null algorithm handle is allowed only with this flag. Failure throws, as the buffer would
    // hold no usable id.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("no random bytes for a record id");
    return HexOf(bytes, sizeof bytes);
}

std::string HostName()
{
    char name[256];
    DWORD size = sizeof name;
    // size goes in as the buffer's room and comes back as the name's length without its
    // terminator.
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || size == 0) return "station";
    return std::string(name, size);
}

}  // namespace quillmar
