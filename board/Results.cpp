// SPDX-License-Identifier: MIT
// A board's result in words and JSON, and several boards' table, array and exit status.
#include "Results.h"

#include "Request.h"
#include "run/HexText.h"
#include "run/Memories.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quillmar {

namespace {

// One memory's facts, job and report side by side, so that the functions below need not look each
// up. It holds references, so the board must outlive it.
struct MemoryView {
    const MemoryFacts& facts;
    const MemoryJob& job;
    const MemoryReport& report;
};

MemoryView View(const BoardResult& board, Memory memory)
{
    return {FactsOf(memory), board.jobs[memory], board.outcome.memories[memory]};
}

// The run broke off in this phase.
const Unfinished* BrokeOffIn(const RunOutcome& outcome, Phase phase)
{
    return outcome.unfinished && outcome.unfinished->phase == phase ? &*outcome.unfinished : nullptr;
}

// The reason put after a result that fell short. An interruption is told before any error text,
// and a board with no error of its own still gets words.
std::string Why(const BoardResult& board)
{
    if (board.outcome.link == LinkStatus::Interrupted) return "interrupted";
    return board.error.empty() ? "the run ended before it" : board.error;
}

std::string Upper(std::string text)
{
    // The cast to unsigned char is needed: std::toupper is undefined for a negative char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The part of a sentence that says where the compare failed. An image longer than the read-back
// has no byte found to show, so it is told by size and not by address.
std::string Mismatch(const VerifyMismatch& m)
{
    if (m.beyondReadBack)
        return "the image is longer than the " + std::to_string(FactsOf(m.memory).readBack)
            + " bytes the device reads back";
    return "at " + Hex(m.address, 4) + " (expected " + Hex(m.expected, 2) + ", read " + Hex(m.found, 2) + ")";
}

std::string Bytes(std::uint32_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// The tests run from the earliest failure to the latest, and each relies on those before it. An
// image that never loaded must be caught before the size is looked at, or it could pass for an
// empty one.
std::string WriteLine(const BoardResult& board, const MemoryView& m)
{
    const MemoryReport& r = m.report;
    if (!r.loaded) return "not written: " + Why(board);
    if (r.imageSize == 0) return "empty image, nothing sent";
    if (!r.written) {
        // Bytes that went out before the break leave the memory changed, so the words must not be
        // "not written". With 512 of 1024 bytes gone, a block write says "512 of 1024 bytes sent,
        // not confirmed", a write byte by byte "partly written, 512 of 1024 bytes".
        if (const Unfinished* u = BrokeOffIn(board.outcome, m.facts.writing); u && u->done > 0) {
            // A block is answered once, at its end: what went out is unconfirmed.
            if (m.facts.writeBlock)
                return std::to_string(u->done) + " of " + Bytes(u->total) + " sent, not confirmed: " + Why(board);
            return "partly written, " + std::to_string(u->done) + " of " + Bytes(u->total) + ": " + Why(board);
        }
        // A write byte by byte that broke off before its first byte had begun with the erase.
        if (BrokeOffIn(board.outcome, m.facts.writing) && !m.facts.writeBlock)
            return "partly written, 0 of " + Bytes(r.imageSize) + ": " + Why(board);
        return "not written: " + Why(board);
    }
    const std::string written = Bytes(r.imageSize) + " written";
    // From here on the write itself succeeded. Without a verify asked for, that is the whole
    // result; otherwise it is verified, differed, or never got to the end of the compare.
    if (!board.verify) return written;
    if (r.verified) return written + " and verified";
    if (r.mismatch) return written + ", verify failed " + Mismatch(*r.mismatch);
    return written + ", not verified: " + Why(board);
}

// For a compare without a write. `loaded` is tested along with the size so that an image that
// failed to load is not called empty; it ends as "not verified" with the reason.
std::string VerifyLine(const BoardResult& board, const MemoryView& m)
{
    const MemoryReport& r = m.report;
    if (r.loaded && r.imageSize == 0) return "empty image, nothing compared";
    if (r.verified) return Bytes(r.imageSize) + " match " + m.job.file;
    if (r.mismatch) return "differs from " + m.job.file + " " + Mismatch(*r.mismatch);
    return "not verified: " + Why(board);
}

std::string ReadLine(const BoardResult& board, const MemoryView& m)
{
    const MemoryReport& r = m.report;
    if (!r.read) {
        // A read that broke off tells how far it came, but the bytes are not kept: a part of a
        // read-back is not saved.
        if (const Unfinished* u = BrokeOffIn(board.outcome, m.facts.reading))
            return "not read, " + std::to_string(u->done) + " of " + Bytes(u->total)
                + " came, nothing saved: " + Why(board);
        return "not read: " + Why(board);
    }
    // The read worked but the file did not: this must come before the lines that report success.
    // An empty file name means that the read-back was asked for without a file.
    if (!m.job.saveError.empty()) return "read " + Bytes(m.facts.readBack) + ", not saved: " + m.job.saveError;
    if (m.job.file.empty()) return "read " + Bytes(m.facts.readBack);
    return "read " + Bytes(m.facts.readBack) + " into " + m.job.file;
}

// The yes or no behind "ok" in the JSON, to be kept in step with the lines above. An empty image
// that loaded counts as done. A write with verify on needs both, so written but not verified is a
// failure, and a read that could not be saved is one too.
bool Succeeded(const BoardResult& board, const MemoryView& m)
{
    const MemoryReport& r = m.report;
    switch (m.job.action) {
    case MemoryAction::None: return true;
    case MemoryAction::Write: return r.loaded && (r.imageSize == 0 || (r.written && (!board.verify || r.verified)));
    case MemoryAction::Verify: return r.loaded && (r.imageSize == 0 || r.verified);
    case MemoryAction::Read: return r.read && m.job.saveError.empty();
    }
    return false;
}

const char* ActionName(MemoryAction action)
{
    switch (action) {
    case MemoryAction::Write: return "write";
    case MemoryAction::Verify: return "verify";
    case MemoryAction::Read: return "read";
    case MemoryAction::None: break;
    }
    return "";
}

// One memory's result for programs. The keys are there whatever happened, with null for what does
// not apply; data_base64 alone depends on what the caller asks for.
nlohmann::ordered_json MemoryJson(const BoardResult& board, const MemoryView& m, bool readBack)
{
    const MemoryReport& r = m.report;
    nlohmann::ordered_json j;
    j["action"] = ActionName(m.job.action);
    j["file"] = m.job.file;
    // Auto is told as "raw" too, as only Intel HEX is singled out.
    j["format"] = m.job.format == ImageFormat::IntelHex ? "ihex" : "raw";
    if (m.job.action == MemoryAction::Read) {
        const Unfinished* u = BrokeOffIn(board.outcome, m.facts.reading);
        // A finished read gives the size of the whole read-back, one that broke off the bytes that
        // came, and one that never began 0.
        j["bytes"] = r.read ? m.facts.readBack : u ? u->done : 0;
    } else {
        j["bytes"] = r.imageSize;
    }
    j["written"] = r.bytesWritten;
    // null says that no verify was asked for, false that one was and did not succeed. A program
    // must be able to tell these apart.
    const bool verifyAsked = m.job.action == MemoryAction::Verify
        || (m.job.action == MemoryAction::Write && board.verify);
    j["verified"] = verifyAsked ? nlohmann::ordered_json(r.verified) : nlohmann::ordered_json(nullptr);
    if (r.mismatch && !r.mismatch->beyondReadBack) {
        j["mismatch"] = {
            {"address", r.mismatch->address}, {"expected", r.mismatch->expected}, {"found", r.mismatch->found}};
    } else if (r.mismatch) {
        // The image ran past what the device reads back, so no byte was found; null keeps it from
        // looking like a byte of value 0.
        j["mismatch"] = {{"address", r.mismatch->address}, {"expected", r.mismatch->expected}, {"found", nullptr}};
    } else {
        j["mismatch"] = nullptr;
    }
    j["ok"] = Succeeded(board, m);
    // The bytes come only when asked for, and are null, not empty or partial, when the read did
    // not finish.
    if (readBack && m.job.action == MemoryAction::Read)
        j["data_base64"] = r.read ? nlohmann::ordered_json(Base64(r.readBack)) : nlohmann::ordered_json(nullptr);
    return j;
}

}  // namespace

// Empty for a memory the run had nothing to do with; ResultLines and BoardsTable leave such
// memories out beforehand.
std::string MemoryResult(const BoardResult& board, Memory memory)
{
    const MemoryView m = View(board, memory);
    switch (m.job.action) {
    case MemoryAction::None: break;
    case MemoryAction::Write: return WriteLine(board, m);
    case MemoryAction::Verify: return VerifyLine(board, m);
    case MemoryAction::Read: return ReadLine(board, m);
    }
    return {};
}

std::vector<std::string> ResultLines(const BoardResult& board)
{
    std::vector<std::string> lines;
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        const MemoryView m = View(board, memory);
        if (m.job.action != MemoryAction::None)
            lines.push_back(std::string(m.facts.name) + ": " + MemoryResult(board, memory));
    }
    return lines;
}

// Two passes: all cells are made first, as a column's width is known only once its longest cell
// is. No boards give an empty text, and the check for that must come before front() is used.
std::string BoardsTable(const std::vector<BoardResult>& boards)
{
    if (boards.empty()) return {};
    // The memories named are the same on every board.
    std::vector<Memory> memories;
    // The first board decides the columns for all rows, which gives each row as many cells as the
    // heading. The width and padding loops rely on that.
    for (Memory memory : {Memory::Flash, Memory::Eeprom})
        if (View(boards.front(), memory).job.action != MemoryAction::None) memories.push_back(memory);

    std::vector<std::vector<std::string>> rows{{"PORT"}};
    for (Memory memory : memories) rows[0].push_back(Upper(FactsOf(memory).name));
    rows[0].push_back("TIME");
    int succeeded = 0;
    for (const BoardResult& board : boards) {
        std::vector<std::string> row{board.port};
        for (Memory memory : memories) row.push_back(MemoryResult(board, memory));
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.2f s", board.seconds);
        row.push_back(seconds);
        rows.push_back(row);
        if (board.exitStatus == 0) ++succeeded;
    }
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());

    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Two spaces part the columns, counted from the widest cell: with a port of 12
            // characters, "PORT" gets 12 - 4 + 2 = 10 spaces. The last column is not padded, so
            // lines do not end in spaces.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        text += line + "\n";
    }
    text += std::to_string(succeeded) + " of " + std::to_string(boards.size())
        + (boards.size() == 1 ? " board" : " boards") + " succeeded\n";
    return text;
}

nlohmann::ordered_json BoardsJson(const std::vector<BoardResult>& boards)
{
    // Made an array from the start, so that no boards give [] and not null.
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const BoardResult& board : boards) all.push_back(BoardJson(board));
    return all;
}

// The highest exit status stands for all the boards, so one failure is enough to make the whole
// run fail. No boards give 0.
int WorstStatus(const std::vector<BoardResult>& boards)
{
    int worst = 0;
    for (const BoardResult& board : boards) worst = std::max(worst, board.exitStatus);
    return worst;
}

nlohmann::ordered_json BoardJson(const BoardResult& board, bool readBacks)
{
    nlohmann::ordered_json j;
    j["port"] = board.port;
    j["baud"] = board.baud;
    for (Memory memory : {Memory::Flash, Memory::Eeprom}) {
        const MemoryView m = View(board, memory);
        // A memory the run left alone is null under its key, so that both keys are present for
        // each board.
        j[m.facts.key] = m.job.action == MemoryAction::None ? nlohmann::ordered_json(nullptr)
                                                            : MemoryJson(board, m, readBacks);
    }
    j["error"] = board.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(board.error);
    j["exit_status"] = board.exitStatus;
    j["seconds"] = board.seconds;
    return j;
}

// Tells what state a broken-off run left behind. The phase alone leads to the memory, and
// comparing it with that memory's own phases tells what was being done. What is neither writing
// nor verifying is taken as reading.
std::string HalfDone(const RunOutcome& outcome)
{
    if (!outcome.unfinished) return "nothing left half done";
    const Unfinished& u = *outcome.unfinished;
    const std::string of = std::to_string(u.done) + " of " + Bytes(u.total);
    const MemoryFacts& m = FactsOf(u.phase);
    const std::string name = m.name;
    if (u.phase == m.writing) return name + " partly written, " + of;
    // A verify that counts the whole read-back counts bytes read, not compared.
    if (u.phase == m.verifying)
        return name + " verify not finished, " + of + (m.verifyCounts ? " read back" : " compared");
    return name + " read not finished, " + of + ", nothing saved";
}

}  // namespace quillmar
