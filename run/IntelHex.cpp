// SPDX-License-Identifier: MIT
// The Intel HEX reader and writer: records checked one by one, bytes placed from address 0.
#include "IntelHex.h"

#include <algorithm>
#include <cstdint>

namespace quillmar {

namespace {

// Unscoped, so that the raw type byte of a record can be switched on and the names passed to
// `emit` as bytes.
enum RecordType : std::uint8_t {
    Data = 0x00,
    EndOfFile = 0x01,
    ExtendedSegmentAddress = 0x02,
    StartSegmentAddress = 0x03,
    ExtendedLinearAddress = 0x04,
    StartLinearAddress = 0x05,
};

// Returns -1 for anything but a hex digit, so callers must test the sign before using the value.
int DigitValue(std::uint8_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsBlank(std::uint8_t c)
{
    return c == ' ' || c == '\t';
}

bool IsLineEnd(std::uint8_t c)
{
    return c == '\r' || c == '\n';
}

std::size_t SkipByteOrderMark(std::span<const std::uint8_t> text)
{
    // The UTF-8 byte order mark, which some editors put in front of text, would otherwise hide the
    // first ':'.
    return text.size() >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

HexImage Fault(HexFault fault, std::uint32_t line)
{
    HexImage image;
    image.error.fault = fault;
    image.error.line = line;
    return image;
}

}  // namespace

// Judges the first line that is not blank, and only by its characters. Length and checksum are
// left to ReadIntelHex, so a damaged HEX file is reported as broken instead of being taken for raw
// bytes.
bool LooksLikeIntelHex(std::span<const std::uint8_t> content)
{
    std::size_t k = SkipByteOrderMark(content);
    while (k < content.size() && (IsBlank(content[k]) || IsLineEnd(content[k]))) ++k;
    if (k >= content.size() || content[k] != ':') return false;
    std::size_t digits = 0;
    for (++k; k < content.size() && !IsLineEnd(content[k]); ++k) {
        if (DigitValue(content[k]) >= 0) {
            ++digits;
        } else if (!IsBlank(content[k])) {
            return false;
        }
    }
    return digits > 0;
}

// Stops at the first fault and returns it without any bytes. Records may come in any order, and
// gaps between them read as 0xFF.
HexImage ReadIntelHex(std::span<const std::uint8_t> text, std::uint32_t memorySize)
{
    std::vector<std::uint8_t> memory(memorySize, 0xFF);
    // A separate mark for each address is needed because a record may itself place 0xFF, which
    // looks the same as a gap.
    std::vector<bool> placed(memorySize, false);
    std::uint32_t end = 0;   // one past the highest byte placed
    std::uint32_t base = 0;  // from the last extended address record
    bool ended = false;
    std::uint32_t lineNumber = 0;
    std::vector<std::uint8_t> record;

    std::size_t k = SkipByteOrderMark(text);
    while (k < text.size()) {
        // One line: CR, LF or CR LF ends it.
        std::size_t lineEnd = k;
        while (lineEnd < text.size() && !IsLineEnd(text[lineEnd])) ++lineEnd;
        std::size_t next = lineEnd;
        if (next < text.size() && text[next] == '\r') ++next;
        // An LF is taken here either as the line's own end or as the second half of CR LF, so that
        // CR LF counts as one line.
        if (next < text.size() && text[next] == '\n' && (next == lineEnd || text[next - 1] == '\r')) ++next;
        ++lineNumber;

        std::size_t first = k, last = lineEnd;
        while (first < last && IsBlank(text[first])) ++first;
        while (last > first && IsBlank(text[last - 1])) --last;
        // Must come before the `continue`, or a blank line would be read again without end.
        k = next;
        if (first == last) continue;
        // Tested after the blank-line skip, so empty lines may follow the end record but no other
        // text may.
        if (ended) return Fault(HexFault::AfterEnd, lineNumber);
        if (text[first] != ':') return Fault(HexFault::NotARecord, lineNumber);

        record.clear();
        for (std::size_t d = first + 1; d < last; d += 2) {
            const int high = DigitValue(text[d]);
            // An odd last digit is paired with 0 so that it is still checked as a digit: ":G" is a
            // bad digit, ":0" a bad length.
            const int low = d + 1 < last ? DigitValue(text[d + 1]) : 0;
            if (high < 0 || low < 0) {
                HexImage image = Fault(HexFault::BadDigit, lineNumber);
                image.error.value = high < 0 ? text[d] : text[d + 1];
                return image;
            }
            if (d + 1 >= last) return Fault(HexFault::BadLength, lineNumber);  // an odd digit out
            record.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        // Byte count, address (2), type, data, checksum.
        if (record.size() < 5 || record.size() != 5u + record[0]) return Fault(HexFault::BadLength, lineNumber);
        std::uint8_t sum = 0;
        for (std::size_t b = 0; b + 1 < record.size(); ++b) sum = static_cast<std::uint8_t>(sum + record[b]);
        // All bytes with the checksum add up to 0 modulo 256. For ":00000001FF" the sum is 0x01
        // and 0xFF is expected; a sum of 0 gives 0x100, which the cast turns into 0.
        const auto expected = static_cast<std::uint8_t>(0x100 - sum);
        if (record.back() != expected) {
            HexImage image = Fault(HexFault::BadChecksum, lineNumber);
            image.error.value = record.back();
            image.error.expected = expected;
            return image;
        }

        // The length check above guarantees that `data` has exactly `count` bytes, so the indexing
        // below stays inside the record.
        const std::uint8_t count = record[0];
        const std::uint32_t offset = static_cast<std::uint32_t>(record[1]) << 8 | record[2];
        const std::uint8_t type = record[3];
        const std::uint8_t* data = record.data() + 4;
        auto wrongSize = [&] {
            HexImage image = Fault(HexFault::BadRecordSize, lineNumber);
            image.error.value = type;
            return image;
        };
        switch (type) {
        case Data:
            for (std::uint32_t b = 0; b < count; ++b) {
                // Added in 64 bits: base 0xFFFF0000 with offset 0xFFFF and b = 1 is 0x100000000,
                // which in 32 bits would wrap to address 0 and pass the check.
                const std::uint64_t at = std::uint64_t{base} + offset + b;
                if (at >= memorySize) {
                    HexImage image = Fault(HexFault::BeyondMemory, lineNumber);
                    image.error.address = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX));
                    return image;
                }
                const auto address = static_cast<std::uint32_t>(at);
                // A second byte for the same address is a fault even when both values agree.
                if (placed[address]) {
                    HexImage image = Fault(HexFault::Overlap, lineNumber);
                    image.error.address = address;
                    return image;
                }
                placed[address] = true;
                memory[address] = data[b];
                end = std::max(end, address + 1);
            }
            break;
        case EndOfFile:
            if (count != 0) return wrongSize();
            ended = true;
            break;
        case ExtendedSegmentAddress:
        case ExtendedLinearAddress:
            if (count != 2) return wrongSize();
            // Each such record replaces the base. Type 04 with 00 01 gives 0x10000, and so does
            // type 02 with 10 00, shifted by 4.
            base = (static_cast<std::uint32_t>(data[0]) << 8 | data[1]) << (type == ExtendedLinearAddress ? 16 : 4);
            break;
        // Start addresses place no bytes, so they are checked for size and otherwise ignored.
        case StartSegmentAddress:
        case StartLinearAddress:
            if (count != 4) return wrongSize();
            break;
        default: {
            HexImage image = Fault(HexFault::UnknownType, lineNumber);
            image.error.value = type;
            return image;
        }
        }
    }
    // Text cut off between two records is noticed only here. No single line is at fault, hence 0.
    if (!ended) return Fault(HexFault::NoEnd, 0);

    HexImage image;
    // Cuts the unused tail: bytes at 0 and 3 alone give a 4-byte image with 0xFF at 1 and 2. A
    // file with no data records gives an empty image.
    memory.resize(end);
    image.bytes = std::move(memory);
    return image;
}

std::string WriteIntelHex(std::span<const std::uint8_t> bytes)
{
    constexpr std::size_t perRecord = 16;
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    // A full record is 45 characters: the colon, 21 bytes as 42 digits, and CR LF. The extra 64
    // cover a short last record (at most 43) and the end record (13).
    text.reserve(bytes.size() / perRecord * 45 + 64);
    auto emit = [&](std::uint8_t type, std::uint16_t address, std::span<const std::uint8_t> data) {
        std::uint8_t sum = 0;
        auto put = [&](std::uint8_t byte) {
            text += digits[byte >> 4];
            text += digits[byte & 0xF];
            sum = static_cast<std::uint8_t>(sum + byte);
        };
        text += ':';
        put(static_cast<std::uint8_t>(data.size()));
        put(static_cast<std::uint8_t>(address >> 8));
        put(static_cast<std::uint8_t>(address & 0xFF));
        put(type);
        for (std::uint8_t byte : data) put(byte);
        // The argument is worked out before `put` adds to `sum`, so the checksum covers just the
        // bytes before it.
        put(static_cast<std::uint8_t>(0x100 - sum));
        text += "\r\n";
    };

    std::uint32_t upper = 0;
    for (std::size_t at = 0; at < bytes.size(); at += perRecord) {
        // A data record holds only 16 address bits, so each further 64 KiB opens with its upper
        // half: at 0x10000 this writes ":020000040001F9". The first 64 KiB needs none. As 16
        // divides 64 KiB, no data record crosses a boundary.
        if ((at >> 16) != upper) {
            upper = static_cast<std::uint32_t>(at >> 16);
            const std::uint8_t high[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
            emit(ExtendedLinearAddress, 0, high);
        }
        const std::size_t size = std::min(perRecord, bytes.size() - at);
        emit(Data, static_cast<std::uint16_t>(at & 0xFFFF), bytes.subspan(at, size));
    }
    // Written even for empty input, since ReadIntelHex refuses text without it.
    emit(EndOfFile, 0, {});
    return text;
}

}  // namespace quillmar
