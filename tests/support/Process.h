#pragma once

#include <string>
#include <vector>

namespace quillmar::test {

struct ProcessResult {
    int status = -1;  // exit status, -1 when killed
    std::string out;
    std::string err;
};

// Runs a program to its end with stdin closed, collecting what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args);

}  // namespace quillmar::test
