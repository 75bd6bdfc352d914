// SPDX-License-Identifier: MIT
#include "SerialLink.h"

#include <cctype>

namespace quillmar {

namespace {

// "COM" in any case followed by a positive decimal number.
bool ParseComNumber(const std::string& name, unsigned long& number)
{
    if (name.size() < 4 || name.size() > 9) return false;
    for (int k = 0; k < 3; ++k) {
        if (std::toupper(static_cast<unsigned char>(name[k])) != "COM"[k]) return false;
    }
    number = 0;
    for (std::size_t k = 3; k < name.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
        number = number * 10 + static_cast<unsigned long>(name[k] - '0');
    }
    return number >= 1;
}

}  // namespace

std::string DevicePathFor(const std::string& portName)
{
    unsigned long number = 0;
    if (!ParseComNumber(portName, number)) return portName;
#if defined(_WIN32)
    // Only COM1 to COM9 are also DOS device names; the device namespace
    // has every port.
    return "\\\\.\\COM" + std::to_string(number);
#else
    return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

std::string ComNameFor(const std::string& devicePath)
{
#if defined(_WIN32)
    (void)devicePath;
    return {};  // Windows names its ports COMn itself
#else
    const std::string native = "/dev/ttyS";
    if (devicePath.compare(0, native.size(), native) != 0) return {};
    const std::string digits = devicePath.substr(native.size());
    // As many digits as a COM name DevicePathFor takes back, no leading zero.
    if (digits.empty() || digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return {};
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
    }
    return "COM" + std::to_string(std::stoul(digits) + 1);
#endif
}

long SelectedBaudRate(const std::string& baudText)
{
    // atol's reading, without its overflow: blanks, a sign, then digits.
    std::size_t k = 0;
    while (k < baudText.size() && std::isspace(static_cast<unsigned char>(baudText[k]))) ++k;
    bool negative = false;
    if (k < baudText.size() && (baudText[k] == '+' || baudText[k] == '-')) {
        negative = baudText[k] == '-';
        ++k;
    }
    long value = 0;
    for (; k < baudText.size() && std::isdigit(static_cast<unsigned char>(baudText[k])); ++k) {
        if (value > 100000000) return 0;  // far beyond any rate in the table
        value = value * 10 + (baudText[k] - '0');
    }
    if (negative) return 0;
    switch (value) {
    case 1200: case 2400: case 4800: case 9600:
    case 19200: case 38400: case 57600: case 115200:
        return value;
    default:
        return 0;
    }
}

}  // namespace quillmar
