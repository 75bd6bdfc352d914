// SPDX-License-Identifier: MIT
#include "FakeComm.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

#include <windows.h>

namespace quillmar::test {

namespace {

// What the driver keeps. The port's handle is known once the link opens
// it; every other handle passes by without taking the lock.
std::mutex lock;
std::string devicePath;
std::atomic<HANDLE> port{INVALID_HANDLE_VALUE};
unsigned written = 0;
unsigned stuckFrom = UINT_MAX;
unsigned holdLooks = 0;
unsigned stuck = 0;      // bytes that never leave
unsigned looksLeft = 0;  // looks before the byte in flight leaves

// A driver with a byte stuck waits for it for ever; these calls give up
// after this, so that a link that makes them fails its test, not hangs it.
constexpr auto StuckWait = std::chrono::seconds(10);

// Looked up at every call: a guarded static would take the C++ runtime's
// own locks, which may call these very functions.
template <typename Function>
Function System(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), name)));
}

bool IsThePort(HANDLE handle)
{
    return handle != INVALID_HANDLE_VALUE && handle == port;
}

void WaitWhileStuck()
{
    const auto until = std::chrono::steady_clock::now() + StuckWait;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stuck == 0) return;
        }
        if (std::chrono::steady_clock::now() >= until) return;
        Sleep(10);
    }
}

HANDLE WINAPI FakeCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD creation,
                              DWORD flags, HANDLE model)
{
    const auto real = System<decltype(&CreateFileA)>("CreateFileA");
    const HANDLE handle = real(name, access, share, security, creation, flags, model);
    if (handle == INVALID_HANDLE_VALUE || !name) return handle;
    std::lock_guard<std::mutex> hold(lock);
    if (!devicePath.empty() && _stricmp(name, devicePath.c_str()) == 0) port = handle;
    return handle;
}

BOOL WINAPI FakeWriteFile(HANDLE handle, LPCVOID data, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    const auto real = System<decltype(&WriteFile)>("WriteFile");
    const BOOL ok = real(handle, data, size, done, overlapped);
    if (!ok || !done || !IsThePort(handle)) return ok;
    std::lock_guard<std::mutex> hold(lock);
    for (DWORD k = 0; k < *done; ++k) {
        if (written++ >= stuckFrom) {
            ++stuck;
        } else if (holdLooks > 0) {
            looksLeft = holdLooks;
        }
    }
    return ok;
}

BOOL WINAPI FakeClearCommError(HANDLE handle, LPDWORD errors, LPCOMSTAT status)
{
    const auto real = System<decltype(&ClearCommError)>("ClearCommError");
    const BOOL ok = real(handle, errors, status);
    if (!ok || !status || !IsThePort(handle)) return ok;
    std::lock_guard<std::mutex> hold(lock);
    status->cbOutQue = stuck + (looksLeft > 0 ? 1 : 0);
    if (looksLeft > 0) --looksLeft;
    return ok;
}

BOOL WINAPI FakeFlushFileBuffers(HANDLE handle)
{
    const auto real = System<decltype(&FlushFileBuffers)>("FlushFileBuffers");
    if (IsThePort(handle)) WaitWhileStuck();
    return real(handle);
}

BOOL WINAPI FakePurgeComm(HANDLE handle, DWORD flags)
{
    const auto real = System<decltype(&PurgeComm)>("PurgeComm");
    if (IsThePort(handle) && (flags & (PURGE_TXABORT | PURGE_TXCLEAR))) {
        std::lock_guard<std::mutex> hold(lock);
        stuck = looksLeft = 0;
    }
    return real(handle, flags);
}

BOOL WINAPI FakeCloseHandle(HANDLE handle)
{
    const auto real = System<decltype(&CloseHandle)>("CloseHandle");
    if (IsThePort(handle)) {
        WaitWhileStuck();
        port = INVALID_HANDLE_VALUE;
    }
    return real(handle);
}

}  // namespace

FakeComm::FakeComm(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock);
    devicePath = path;
    port = INVALID_HANDLE_VALUE;
    written = stuck = looksLeft = holdLooks = 0;
    stuckFrom = UINT_MAX;
}

FakeComm::~FakeComm()
{
    std::lock_guard<std::mutex> hold(lock);
    devicePath.clear();
    port = INVALID_HANDLE_VALUE;
}

void FakeComm::StickTransmitterAt(unsigned write)
{
    std::lock_guard<std::mutex> hold(lock);
    stuckFrom = write;
}

void FakeComm::HoldEachByteFor(unsigned looks)
{
    std::lock_guard<std::mutex> hold(lock);
    holdLooks = looks;
}

}  // namespace quillmar::test

// The program's own entries for these calls in place of kernel32's: every
// call through them, the link's included, comes here first.
extern "C" {
decltype(&CreateFileA) __imp_CreateFileA = quillmar::test::FakeCreateFileA;
decltype(&WriteFile) __imp_WriteFile = quillmar::test::FakeWriteFile;
decltype(&ClearCommError) __imp_ClearCommError = quillmar::test::FakeClearCommError;
decltype(&FlushFileBuffers) __imp_FlushFileBuffers = quillmar::test::FakeFlushFileBuffers;
decltype(&PurgeComm) __imp_PurgeComm = quillmar::test::FakePurgeComm;
decltype(&CloseHandle) __imp_CloseHandle = quillmar::test::FakeCloseHandle;
}
