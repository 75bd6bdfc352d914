// SPDX-License-Identifier: MIT
// quillmar-bench-library: runs through libquillmar's C interface, for the
// benchmark. "run" makes one call as quillmar-cli makes its run (a full
// flash and EEPROM image, verified) and prints the call's time and the
// run's own ("call-seconds C", "run-seconds R"), its events on file
// descriptor 3 as --progress-fd writes them; "memory" makes many calls in
// one process, writing and verifying, then reading back, from bytes, and
// prints the process's resident memory as it goes ("rss RUN KIB").
//
// Usage: quillmar-bench-library run PORT BAUD FLASH-IMAGE EEPROM-IMAGE
//        quillmar-bench-library memory PORT RUNS
#include <quillmar/quillmar.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void ToStream(void* user, const char* event)
{
    std::FILE* out = static_cast<std::FILE*>(user);
    std::fputs(event, out);
    std::fputc('\n', out);
    std::fflush(out);
}

void Count(void* user, const char*)
{
    ++*static_cast<long*>(user);
}

// The result's JSON, freed; empty when there was none.
std::string Taken(char* text)
{
    std::string result = text != nullptr ? text : "";
    quillmar_free(text);
    return result;
}

int OneRun(const std::string& port, long baud, const std::string& flash, const std::string& eeprom)
{
    const nlohmann::json request = {
        {"port", port}, {"baud", baud}, {"flash", flash}, {"eeprom", eeprom}, {"verify", true}};
    std::FILE* events = fdopen(3, "w");
    char* result = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int status = quillmar_run(request.dump().c_str(), events ? ToStream : nullptr, events, nullptr, &result);
    const std::chrono::duration<double> call = std::chrono::steady_clock::now() - start;
    const nlohmann::json json = nlohmann::json::parse(Taken(result));
    if (status != QUILLMAR_OK) {
        std::fprintf(stderr, "quillmar-bench-library: %s\n", json.dump().c_str());
        return 1;
    }
    std::printf("call-seconds %.6f\nrun-seconds %.6f\n", call.count(), json["seconds"].get<double>());
    return 0;
}

long ResidentKib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

int Memory(const std::string& port, long runs)
{
    // 1 KiB of flash and 64 bytes of EEPROM, as bytes in the request.
    const std::string flash = std::string(1368, 'q');  // 1026 bytes, 0xAA 0xAA 0xAA...
    const std::string eeprom = std::string(88, 'q');   // 66 bytes
    const std::string write = nlohmann::json{
        {"port", port},
        {"baud", 115200},
        {"reset", "none"},
        {"flash", {{"data_base64", flash}}},
        {"eeprom", {{"data_base64", eeprom}}},
        {"verify", true}}.dump();
    const std::string read = nlohmann::json{
        {"port", port},
        {"baud", 115200},
        {"reset", "none"},
        {"read_flash", true},
        {"read_eeprom", true}}.dump();
    long events = 0;
    for (long run = 1; run <= runs; ++run) {
        char* result = nullptr;
        const int status = quillmar_run((run % 2 ? write : read).c_str(), Count, &events, nullptr, &result);
        const std::string text = Taken(result);
        if (status != QUILLMAR_OK) {
            std::fprintf(stderr, "quillmar-bench-library: run %ld: %s\n", run, text.c_str());
            return 1;
        }
        if (run == 1 || run == 10 || run % 100 == 0 || run == runs) std::printf("rss %ld %ld\n", run, ResidentKib());
        std::fflush(stdout);
    }
    std::printf("events %ld\n", events);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "run" && argc == 6) return OneRun(argv[2], std::atol(argv[3]), argv[4], argv[5]);
    if (mode == "memory" && argc == 4) return Memory(argv[2], std::atol(argv[3]));
    std::fprintf(stderr,
                 "usage: quillmar-bench-library run PORT BAUD FLASH-IMAGE EEPROM-IMAGE\n"
                 "       quillmar-bench-library memory PORT RUNS\n");
    return 2;
}
