// SPDX-License-Identifier: MIT
// The records a station keeps: a board's row, the stores and how one is opened, ids and times.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // The job the unit was programmed from, and the SHA-256 of its file; empty -> NULL.
    std::string jobName, jobSha256;
};

class Records {
public:
    virtual ~Records() = default;
    // Where the records are, for messages: the file, or the URI without its password.
    virtual std::string Describe() const = 0;
    // The next serial number, taken and committed durably before it returns: the larger of
    // `start` and one past the highest number ever taken (failed boards' numbers included).
    // Never gives one number twice, across processes and crashes. nullopt, with `why`, when no
    // number can be taken now (the store is unreachable: try again later).
    virtual std::optional<std::int64_t> TakeSerialNumber(std::int64_t start, const std::string& port,
                                                         std::string& why) = 0;
    // Commits one finished board's row before it returns. false, with `why`, when it could not be
    // committed now (the caller keeps it and tries again; a record already there is success).
    virtual bool Record(const BoardRecord& board, std::string& why) = 0;
    // Records committed elsewhere while the store was away, still to be written (a spool); 0 for
    // stores without one. Pending() > 0 or Waiting() shows "records: waiting for the database".
    virtual std::size_t Pending() const { return 0; }
    virtual bool Waiting() const { return false; }
    // Gives the store a chance to write what it spooled; called about once a second.
    virtual void Flush() {}
};

// Opens what --records names: a postgresql:// or postgres:// URI is the server (RecordsPostgres.cpp),
// anything else an SQLite file (RecordsSqlite.cpp), created when missing. nullptr, with a
// reason naming the file or the URI without its password, when it is refused: not a Quillmar
// records file, read-only, locked by another program, server unreachable (host + libpq message).
std::unique_ptr<Records> OpenRecords(const std::string& where, const std::string& station, std::string& why);

// An SQLite records file with the same promises, and what a spool beside another store needs:
// the rows still to be sent, and forgetting one once the other store holds it.
class RecordsFile : public Records {
public:
    // Up to `limit` boards, oldest first; false, with `why`, when the file cannot be read now.
    virtual bool Unsent(std::size_t limit, std::vector<BoardRecord>& boards, std::string& why) = 0;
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
