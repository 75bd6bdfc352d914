// SPDX-License-Identifier: MIT
// The records a station keeps: a board's row, the stores and how one is opened, ids and times.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmar {

// One board as the records keep it. Times are UTC ISO 8601 ("2026-12-26T11:40:12.345Z").
struct BoardRecord {
    std::string id;  // unique per record (random 128-bit, hex); a store refuses it twice
    std::string startedAt, finishedAt;
    std::string station;  // the host's name, or --station-name
    std::string port;
    std::string usbSerial;                 // empty when unknown -> NULL
    std::string vidPid;                    // "0403:6001", empty when unknown -> NULL
    std::string flashFile, flashSha256;    // empty -> NULL; SHA-256 of the bytes as loaded
    std::string eepromFile, eepromSha256;  // before the serial number went in
    std::optional<std::int64_t> serialNumber;
    bool passed = false;  // result: 'pass' or 'fail'
    std::string error;    // "<kind>: <words>", empty -> NULL
    int attempts = 1;
    std::int64_t durationMs = 0;
    std::string toolVersion;  // QUILLMAR_VERSION
    // The job the board was programmed from, and the SHA-256 of its file; empty -> NULL.
    std::string jobName, jobSha256;
};

// Why a store did not do what it was asked: its words, and whether asking again may help.
struct RecordsError {
    std::string why{};
    // The store is away or busy for now (a server that cannot be reached, a connection that
    // dropped, a file another program holds): the same question may be answered later. Any
    // other refusal (no number left that fits, a role without a right) never clears by itself.
    bool passing = false;
};

// What a board asks of the counter.
struct SerialAsk {
    std::int64_t start = 0;  // --serial-start: no number below it is given
    // The largest number the board's field holds: none past it is taken.
    std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    std::string port{};  // kept beside the number
    // How long a take may wait for other stations' takes: a board that has answered its
    // greeting waits for its number only so long.
    std::chrono::milliseconds within{3000};
};

class Records {
public:
    virtual ~Records() = default;
    // Where the records are, for messages: the file, or the connection string without its password.
    virtual std::string Describe() const = 0;
    // The number TakeSerialNumber would give now, taking none: the larger of `start` and one
    // past the highest number ever taken. nullopt, with a lasting error, when none could be
    // given (it would be past `largest`, or `start` is farther than the role may raise the
    // counter), or a passing one when the store cannot answer now.
    virtual std::optional<std::int64_t> NextSerialNumber(const SerialAsk& ask, RecordsError& error) = 0;
    // The next number, taken and kept in serial_numbers with the station, port and time, committed
    // durably before it returns: the larger of `start` and one past the highest number ever taken
    // (failed boards' numbers included). Never gives one number twice, across processes and
    // crashes, and never one past `largest`. nullopt, with the error, when none was taken.
    virtual std::optional<std::int64_t> TakeSerialNumber(const SerialAsk& ask, RecordsError& error) = 0;
    // Commits one finished board's row before it returns. false, with the error, when it could
    // not be committed (a passing one: the caller keeps it and tries again; a record already
    // there is success).
    virtual bool Record(const BoardRecord& board, RecordsError& error) = 0;
    // Records committed elsewhere while the store was away, still to be written (a spool), as
    // the spool itself counts them; 0 for stores without one. Pending() > 0 or Waiting() shows
    // "records: waiting for the database".
    virtual std::size_t Pending() const { return 0; }
    virtual bool Waiting() const { return false; }
    // Gives the store a chance to write what it spooled; called about once a second.
    virtual void Flush() {}
};

// Opens what --records names: a PostgreSQL connection string (a postgresql:// or postgres:// URI
// in any case, or libpq's key=value form) is the server (RecordsPostgres.cpp), anything else an
// SQLite file (RecordsSqlite.cpp), created when missing. nullptr, with a reason naming the file
// or the connection string without its password, when it is refused: not a Quillmar records
// file, read-only, locked by another program, on a network filesystem, server unreachable
// (host + libpq message).
std::unique_ptr<Records> OpenRecords(const std::string& where, const std::string& station, std::string& why);

// Why a records file cannot be kept at `path`: its directory is on a network filesystem, where
// SQLite's write-ahead log does not hold; empty when it is local, or when the system cannot say.
std::string NetworkShare(const std::string& path);

// An SQLite records file with the same promises, and what a spool beside another store needs:
// the rows still to be sent, and forgetting one once the other store holds it.
class RecordsFile : public Records {
public:
    // Up to `limit` boards, oldest first; false, with `why`, when the file cannot be read now.
    virtual bool Unsent(std::size_t limit, std::vector<BoardRecord>& boards, std::string& why) = 0;
    // How many boards Unsent would give; nullopt when the file cannot be read now.
    virtual std::optional<std::size_t> UnsentCount() = 0;
    virtual bool Forget(const std::string& id, std::string& why) = 0;
    // Units in the file.
    virtual std::size_t Count() = 0;
};
std::unique_ptr<RecordsFile> OpenRecordsFile(const std::string& path, const std::string& station, std::string& why);
// Whether this build has the SQLite store: a Windows build may leave it out, and then every
// file is refused with a reason saying so.
bool RecordsFilesBuiltIn();

// What a board's record is made of, the same on every platform.
std::string UtcTimestampNow();  // "2026-12-26T11:40:12.345Z"
std::string NewRecordId();      // 32 hex digits from the system's random source
std::string HostName();         // the default station name; "station" when it cannot be had

}  // namespace quillmar
