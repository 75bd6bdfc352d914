// SPDX-License-Identifier: MIT
// A host's bytes read against the bootloader's sequences, and the conversation a run should send.
#include "HostStream.h"

namespace quillmar::test {

namespace {

// Checks a captured byte stream against the bootloader's command sequences, and builds the stream
// a complete run should give. ParseHostStream walks the bytes once through a Reader, moves a stage
// marker forward as memory commands arrive, and records in one HostStream what came and how it
// stopped. ExpectedConversation goes the other way, from images to bytes, and shares only the
// EEPROM block size with the parser.
constexpr std::size_t EepromBlock = 512;

// Keeps a reference, so the vector must outlive it. Take does not check for the end; callers test
// AtEnd or Left first.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    bool AtEnd() const { return at_ == bytes_.size(); }
    std::uint8_t Take() { return bytes_[at_++]; }
    std::size_t Left() const { return bytes_.size() - at_; }
    std::size_t At() const { return at_; }

private:
    const std::vector<std::uint8_t>& bytes_;
    std::size_t at_ = 0;
};

}  // namespace

HostStream ParseHostStream(const std::vector<std::uint8_t>& sent)
{
    HostStream s;
    s.length = sent.size();
    Reader in(sent);
    // Names the byte last taken, hence the minus one: after "bivx" At() is 4 and the message says
    // byte 3. What was parsed before the error stays in the result.
    auto fail = [&](const std::string& what) {
        s.error = what + " at byte " + std::to_string(in.At() == 0 ? 0 : in.At() - 1);
        return s;
    };
    // Takes the bytes of `literal`; false when the stream stops first.
    auto expect = [&](const char* literal, const char* sequence) -> bool {
        for (const char* c = literal; *c != '\0'; ++c) {
            if (in.AtEnd()) {
                s.cutShort = true;
                return false;
            }
            if (in.Take() != static_cast<std::uint8_t>(*c)) {
                s.error = std::string("wrong byte in the ") + sequence + " at byte " + std::to_string(in.At() - 1);
                return false;
            }
        }
        return true;
    };

    if (!expect("biv", "greeting")) return s;
    // The order of the values matters, since the EEPROM check below compares stages with >=.
    enum Stage {
        Greeted,
        FlashWritten,
        FlashRead,
        EepromWritten,
        EepromRead
    } stage = Greeted;
    while (!in.AtEnd()) {
        const std::uint8_t command = in.Take();
        if (command == 'q') {
            if (!in.AtEnd()) return fail("bytes after the end command");
            s.ended = true;
            return s;
        }
        if (command == 'e') {
            if (stage != Greeted) return fail("a second or late flash write");
            if (!expect("wf", "flash write")) return s;
            if (in.Left() < 2) {
                s.cutShort = true;
                return s;
            }
            // Two statements, because the order of two Take calls within one expression is
            // unspecified. The high byte comes first: 0x01 0x00 is 256.
            const std::uint32_t high = in.Take();
            const std::uint32_t size = high << 8 | in.Take();
            if (size == 0) return fail("a flash write of no bytes");
            s.flashAnnounced = size;
            while (s.flashData.size() < size && !in.AtEnd()) s.flashData.push_back(in.Take());
            if (s.flashData.size() < size) s.cutShort = true;
            stage = FlashWritten;
        } else if (command == 'w') {
            // Any earlier stage will do, so the EEPROM write may follow the greeting, an
            // unverified flash write or a flash read.
            if (stage >= EepromWritten) return fail("a second EEPROM write");
            if (!expect("e", "EEPROM write")) return s;
            s.eepromWrite = true;
            while (s.eepromBlock.size() < EepromBlock && !in.AtEnd()) s.eepromBlock.push_back(in.Take());
            if (s.eepromBlock.size() < EepromBlock) s.cutShort = true;
            stage = EepromWritten;
        } else if (command == 'r') {
            if (in.AtEnd()) {
                s.cutShort = true;
                return s;
            }
            const std::uint8_t selector = in.Take();
            if (selector == 'f') {
                // The read must come straight after its write. A repeated one fails too, as the
                // stage has moved on to FlashRead.
                if (stage != FlashWritten) return fail("a flash read without its write before it");
                s.flashRead = true;
                stage = FlashRead;
            } else if (selector == 'e') {
                if (stage != EepromWritten) return fail("an EEPROM read without its write before it");
                s.eepromRead = true;
                stage = EepromRead;
            } else {
                return fail("a read of no memory");
            }
        } else {
            return fail("an unknown command");
        }
    }
    // Reached when the bytes run out without the end command. If they stop exactly between two
    // commands, cutShort and ended are both false.
    return s;
}

std::vector<std::uint8_t> ExpectedConversation(const std::optional<std::vector<std::uint8_t>>& flash,
                                               const std::optional<std::vector<std::uint8_t>>& eeprom, bool verify)
{
    std::vector<std::uint8_t> all = {'b', 'i', 'v'};
    if (flash) {
        const std::size_t size = flash->size();
        all.insert(
            all.end(),
            {'e', 'w', 'f', static_cast<std::uint8_t>(size >> 8 & 0xFF), static_cast<std::uint8_t>(size & 0xFF)});
        all.insert(all.end(), flash->begin(), flash->end());
        if (verify) all.insert(all.end(), {'r', 'f'});
    }
    if (eeprom) {
        all.insert(all.end(), {'w', 'e'});
        all.insert(all.end(), eeprom->begin(), eeprom->end());
        // The block always goes out whole: a 10-byte image is followed by 502 bytes of 0xFF. The
        // image must not exceed the block, since the subtraction is unsigned.
        all.insert(all.end(), EepromBlock - eeprom->size(), 0xFF);
        if (verify) all.insert(all.end(), {'r', 'e'});
    }
    all.push_back('q');
    return all;
}

}  // namespace quillmar::test
