// SPDX-License-Identifier: MIT
// Port and baud texts: COMn to a device path and back, the window's baud text to a rate.
#include "BaudRates.h"
#include "SerialLink.h"

#include "Numbers.h"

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
    const auto parsed = DecimalNumber(std::string_view(name).substr(3), 999'999);
    if (!parsed || *parsed < 1) return false;
    number = *parsed;
    return true;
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
    if (digits.size() > 1 && digits[0] == '0') return {};
    const auto number = DecimalNumber(digits, 99'999);
    if (!number) return {};
    return "COM" + std::to_string(*number + 1);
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
    std::size_t end = k;
    while (end < baudText.size() && std::isdigit(static_cast<unsigned char>(baudText[end]))) ++end;
    // Far beyond any rate in the table, or no digits at all: atol's 0.
    const auto value = DecimalNumber(std::string_view(baudText).substr(k, end - k), 100'000'000);
    if (negative || !value) return 0;
    for (const OfferedRate& offered : OfferedRates)
        if (offered.listed && static_cast<unsigned long>(offered.rate) == *value) return offered.rate;
    return 0;
}

}  // namespace quillmar
