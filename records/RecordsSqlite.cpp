// SPDX-License-Identifier: MIT
// The SQLite store: a records file opened or created, numbers taken, rows committed.
#include "RecordsSqlite.h"
#include "RecordsSchema.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

namespace quillmar {

namespace sqlite_records {

namespace {

// Long enough for other stations on the same file to finish a commit, short enough that a
// program holding the file is reported before anyone waits on it.
constexpr int BusyTimeoutMs = 3000;

// A new file gets the newest layout at once and runs no upgrade, so whatever an upgrade adds to
// these tables must be in this text too.
const std::string CreateSchema = std::string(R"(
CREATE TABLE quillmar_schema (version INTEGER NOT NULL);
CREATE TABLE serial_numbers (
  number   BIGINT PRIMARY KEY,
  taken_at TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL);
CREATE TABLE )")
    + records_schema::UnitsTable + ";";

using records_schema::UnitColumns;

// One prepared statement, finalized when it leaves scope. Bind indexes count from 1 and result
// columns from 0, as SQLite has them.
class Statement {
public:
    // When the SQL does not compile, stmt_ stays null and rc_ keeps the error, which Step() then
    // returns, so callers need check only the step.
    Statement(sqlite3* db, const char* sql) : rc_(sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr)) {}
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int Result() const { return rc_; }
    // Empty text is bound as NULL: the records keep "unknown" as NULL.
    void Text(int index, const std::string& value, bool emptyIsNull = true)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as UtcTimestampNow()
        // may be bound. With emptyIsNull false an empty value is stored as empty text, which a NOT
        // NULL column accepts.
        if (value.empty() && emptyIsNull)
            sqlite3_bind_null(stmt_, index);
        else
            sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void Integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void Null(int index) { sqlite3_bind_null(stmt_, index); }
    // SQLITE_ROW, SQLITE_DONE or an error; a statement that did not compile keeps its error.
    int Step() { return stmt_ ? rc_ = sqlite3_step(stmt_) : rc_; }
    // Ask this before Int(), which reads NULL as 0.
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::string String(int column) const
    {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // sqlite3_column_bytes then counts the converted bytes. NULL comes back as an empty
        // string, the reverse of what Text() does.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }

private:
    // Declared before rc_ on purpose: members are initialized in this order, and rc_'s initializer
    // fills stmt_. Swapped, the nullptr here would overwrite the prepared statement.
    sqlite3_stmt* stmt_ = nullptr;
    int rc_;
};

// Turns a result code into words for the user. The text comes from the connection's last error, so
// call it before anything else runs on db.
std::string Reason(sqlite3* db, int rc)
{
    // Extended codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
    // & 0xFF is 5, SQLITE_BUSY.
    switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "locked by another program";
    case SQLITE_NOTADB: return "not a Quillmar records file (not an SQLite database)";
    case SQLITE_READONLY: return "read-only";
    default: break;
    }
    // Without a connection only the general text for the code is to be had.
    std::string reason = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (const int error = db ? sqlite3_system_errno(db) : 0)
        reason += " (" + std::system_category().message(error) + ")";
    return reason;
}

// Owns the connection. mutex_ is held for a whole operation, since SQLite's own locking covers
// single calls and not a transaction of several; it guards sentTable_ as well.
class SqliteRecords final : public RecordsFile {
public:
    SqliteRecords(std::string path, std::string station, sqlite3* db)
            : path_(std::move(path)), station_(std::move(station)), db_(db)
    {}
    ~SqliteRecords() override { sqlite3_close_v2(db_); }

    std::string Describe() const override { return path_; }

    // The table is the counter: a number is taken by inserting its row. With start 100 and 250 the
    // highest taken, the next is 251; with start 1000 it is 1000; an empty table gives start
    // itself.
    std::optional<std::int64_t> TakeSerialNumber(std::int64_t start, const std::string& port, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        std::optional<std::int64_t> taken;
        const bool ok = Transaction(why, [&]() -> int {
            // max() returns one row even from an empty table, holding NULL, so a missing row here
            // is an error and not an empty table.
            Statement highest(db_, "SELECT max(number) FROM serial_numbers");
            if (highest.Step() != SQLITE_ROW) return highest.Result();
            std::int64_t next = start;
            if (!highest.IsNull(0)) {
                // One more than the largest 64-bit number would overflow, so the ask fails before
                // the addition.
                if (highest.Int(0) == std::numeric_limits<std::int64_t>::max()) return SQLITE_FULL;
                next = std::max(next, highest.Int(0) + 1);
            }
            Statement insert(db_, "INSERT INTO serial_numbers (number, taken_at, station, port) VALUES (?, ?, ?, ?)");
            insert.Integer(1, next);
            insert.Text(2, UtcTimestampNow());
            insert.Text(3, station_, false);
            insert.Text(4, port, false);
            if (insert.Step() != SQLITE_DONE) return insert.Result();
            taken = next;
            return SQLITE_OK;
        });
        // taken is set before the commit, so it may hold a number whose row was rolled back; only
        // ok tells whether it counts.
        if (!ok) return std::nullopt;
        return taken;
    }

    // Writing the same board twice succeeds both times: on a conflict the insert does nothing and
    // still ends in SQLITE_DONE, and the first row stays as it was.
    bool Record(const BoardRecord& board, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        return Transaction(why, [&]() -> int {
            // A row already there under this id is the same board, written by an earlier try.
            const std::string sql = std::string("INSERT INTO units (") + UnitColumns
                + ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT (id) DO NOTHING";
            Statement insert(db_, sql.c_str());
            // The indexes follow the order of UnitColumns. A new column needs a placeholder above,
            // a bind here and a read at the same place in Unsent().
            insert.Text(1, board.id, false);
            insert.Text(2, board.startedAt, false);
            insert.Text(3, board.finishedAt, false);
            insert.Text(4, board.station, false);
            insert.Text(5, board.port, false);
            insert.Text(6, board.usbSerial);
            insert.Text(7, board.vidPid);
            insert.Text(8, board.flashFile);
            insert.Text(9, board.flashSha256);
            insert.Text(10, board.eepromFile);
            insert.Text(11, board.eepromSha256);
            if (board.serialNumber)
                insert.Integer(12, *board.serialNumber);
            else
                insert.Null(12);
            // The table's CHECK takes these two words and no others, and Unsent() compares with
            // the first.
            insert.Text(13, board.passed ? "pass" : "fail", false);
            insert.Text(14, board.error);
            insert.Integer(15, board.attempts);
            insert.Integer(16, board.durationMs);
            insert.Text(17, board.toolVersion, false);
            insert.Text(18, board.jobName);
            insert.Text(19, board.jobSha256);
            return insert.Step() == SQLITE_DONE ? SQLITE_OK : insert.Result();
        });
    }

    // Gives the boards not yet marked by Forget(), in the order they were written, at most limit
    // of them. Nothing is marked here, so the same boards come back until Forget() is called for
    // them.
    bool Unsent(std::size_t limit, std::vector<BoardRecord>& boards, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        boards.clear();
        if (!SentTable(why)) return false;
        const std::string sql = std::string("SELECT ") + UnitColumns
            + " FROM units WHERE id NOT IN (SELECT id FROM spool_sent) ORDER BY rowid LIMIT ?";
        Statement select(db_, sql.c_str());
        // The limit is capped before the cast: a huge size_t would turn negative, and SQLite takes
        // a negative LIMIT as none.
        select.Integer(
            1, static_cast<std::int64_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max())));
        while (select.Step() == SQLITE_ROW) {
            BoardRecord board;
            board.id = select.String(0);
            board.startedAt = select.String(1);
            board.finishedAt = select.String(2);
            board.station = select.String(3);
            board.port = select.String(4);
            board.usbSerial = select.String(5);
            board.vidPid = select.String(6);
            board.flashFile = select.String(7);
            board.flashSha256 = select.String(8);
            board.eepromFile = select.String(9);
            board.eepromSha256 = select.String(10);
            // A NULL column leaves the number unset; read as an integer it would pass for serial
            // number 0.
            if (!select.IsNull(11)) board.serialNumber = select.Int(11);
            board.passed = select.String(12) == "pass";
            board.error = select.String(13);
            board.attempts = static_cast<int>(select.Int(14));
            board.durationMs = select.Int(15);
            board.toolVersion = select.String(16);
            board.jobName = select.String(17);
            board.jobSha256 = select.String(18);
            boards.push_back(std::move(board));
        }
        // The loop ends on an error as well as on the last row. A list cut short is emptied, so
        // that nobody takes it for the whole.
        if (select.Result() != SQLITE_DONE) {
            why = path_ + ": " + Reason(db_, select.Result());
            boards.clear();
            return false;
        }
        return true;
    }

    // Marks a board as sent and leaves its row in units. Marking it again succeeds and keeps the
    // first sent_at.
    bool Forget(const std::string& id, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        if (!SentTable(why)) return false;
        return Transaction(why, [&]() -> int {
            Statement insert(db_, "INSERT INTO spool_sent (id, sent_at) VALUES (?, ?) ON CONFLICT (id) DO NOTHING");
            // Never bound as NULL: SQLite allows NULL in a TEXT primary key, and a single one in
            // spool_sent would make the NOT IN of Unsent() match no board at all.
            insert.Text(1, id, false);
            insert.Text(2, UtcTimestampNow());
            return insert.Step() == SQLITE_DONE ? SQLITE_OK : insert.Result();
        });
    }

    // Counts the boards already forgotten too. A failed query also gives 0.
    std::size_t Count() override
    {
        std::lock_guard lock(mutex_);
        Statement count(db_, "SELECT count(*) FROM units");
        return count.Step() == SQLITE_ROW ? static_cast<std::size_t>(count.Int(0)) : 0;
    }

private:
    // Runs `body` in one BEGIN IMMEDIATE transaction, so that its read and its write see no
    // other writer between them; only a commit that returned counts.
    template <typename Body>
    bool Transaction(std::string& why, Body body)
    {
        // IMMEDIATE takes the write lock at the start, waiting up to the busy timeout. With a
        // plain BEGIN two stations could both read the same highest number before either wrote.
        // The caller holds mutex_.
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // Each step runs only if the one before succeeded, and rc keeps the code of the step that
        // failed.
        if (rc == SQLITE_OK && (rc = body()) == SQLITE_OK
            && (rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr)) == SQLITE_OK)
            return true;
        // The reason is read before the rollback, which would replace the connection's last error.
        why = path_ + ": " + Reason(db_, rc);
        // Some errors make SQLite roll back by itself, and a BEGIN that failed opened nothing;
        // autocommit is off only while a transaction is still open.
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }

    // What a spool has sent on is kept beside its boards, so the boards stay as they were written.
    bool SentTable(std::string& why)
    {
        // Called with mutex_ held. The table is made on the first Unsent() or Forget(), so a file
        // never used as a spool does not get one.
        if (sentTable_) return true;
        const int rc =
            sqlite3_exec(db_, "CREATE TABLE IF NOT EXISTS spool_sent (id TEXT PRIMARY KEY, sent_at TEXT NOT NULL)",
                         nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            why = path_ + ": " + Reason(db_, rc);
            return false;
        }
        sentTable_ = true;
        return true;
    }

    std::string path_;
    std::string station_;
    sqlite3* db_;
    std::mutex mutex_;
    bool sentTable_ = false;
};

// What the file holds before anything is written to it.
struct Contents {
    // When this is not SQLITE_OK the other fields say nothing about the file.
    int rc = SQLITE_OK;
    bool empty = true;  // no tables at all: a new file
    bool ours = false;  // has quillmar_schema
    // Unset when quillmar_schema has no rows.
    std::optional<int> version;
};

// Only reads, so it may look at a file that turns out to belong to another program. Opening reads
// nothing of the file yet, so one that is no database fails here first.
Contents Inspect(sqlite3* db)
{
    Contents contents;
    Statement tables(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
    while (tables.Step() == SQLITE_ROW) {
        contents.empty = false;
        if (tables.String(0) == "quillmar_schema") contents.ours = true;
    }
    if (tables.Result() != SQLITE_DONE) {
        contents.rc = tables.Result();
        return contents;
    }
    if (contents.ours) {
        Statement version(db, "SELECT max(version) FROM quillmar_schema");
        if (version.Step() != SQLITE_ROW) {
            contents.rc = version.Result();
            return contents;
        }
        if (!version.IsNull(0)) contents.version = static_cast<int>(version.Int(0));
    }
    return contents;
}

// Why a file with these contents is not for this build, or empty when it is.
std::string Unfit(const Contents& contents, int latest, std::span<const Upgrade> upgrades)
{
    // The order matters: a new file has neither the table nor a version and must pass first, and
    // the version is read only once it is known to be there.
    if (contents.empty) return {};
    if (!contents.ours) return "not a Quillmar records file (an SQLite database without quillmar_schema)";
    if (!contents.version) return "not a Quillmar records file (quillmar_schema holds no version)";
    const int version = *contents.version;
    if (version > latest)
        return "written by a newer Quillmar (records version " + std::to_string(version) + "; this one knows up to "
            + std::to_string(latest) + ")";
    // Every step on the way must be known. From version 1 to 3 that means the upgrades from 1 and
    // from 2; if either is missing the file is refused before any change.
    for (int from = version; from < latest; ++from) {
        bool known = false;
        for (const Upgrade& upgrade : upgrades) known = known || upgrade.from == from;
        if (!known)
            return "records version " + std::to_string(version) + " cannot be brought up to " + std::to_string(latest);
    }
    return {};
}

// Creates or upgrades the schema, in the transaction that proves the file can be written.
int Prepare(sqlite3* db, int latest, std::span<const Upgrade> upgrades, std::string& unfit)
{
    // The write lock is taken even when there is nothing to change, so a file that cannot be
    // written is found now and not at the first board.
    int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // Another program may have created the schema since it was looked at.
    const Contents contents = Inspect(db);
    rc = contents.rc;
    // An unfit file leaves rc at SQLITE_OK with the reason in unfit, so the caller has to look at
    // both.
    if (rc == SQLITE_OK && (unfit = Unfit(contents, latest, upgrades)).empty()) {
        if (contents.empty) {
            rc = sqlite3_exec(db, CreateSchema.c_str(), nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                const std::string insert = "INSERT INTO quillmar_schema (version) VALUES (" + std::to_string(latest)
                    + ")";
                rc = sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
            }
        } else if (*contents.version < latest) {
            // Steps run in version order, whatever their order in the span: a file at version 1
            // gets the step from 1, then the one from 2, and is then marked as version 3.
            for (int from = *contents.version; rc == SQLITE_OK && from < latest; ++from)
                for (const Upgrade& upgrade : upgrades)
                    if (rc == SQLITE_OK && upgrade.from == from)
                        rc = sqlite3_exec(db, upgrade.sql, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) {
                const std::string update = "UPDATE quillmar_schema SET version = " + std::to_string(latest);
                rc = sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr);
            }
        }
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Reached with the transaction open after a failure or for an unfit file. The rollback undoes
    // table changes too, so a failed upgrade leaves the old version whole; rc still holds the
    // first error.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

}  // namespace

// Needs a step from each version before SchemaVersion, or Unfit() turns away files of the version
// left out.
std::span<const Upgrade> Upgrades()
{
    // Static, because the span returned only points at the array.
    static constexpr Upgrade upgrades[] = {
        // Version 2's step is the serial numbers' change; nothing here needs it yet.
        {1, ""},
        {2, records_schema::AddJobColumns},
    };
    return upgrades;
}

// Checks run from the least intrusive to the first write: the path, the connection, the contents,
// then WAL and the schema. nullptr comes with the reason in why.
std::unique_ptr<RecordsFile> Open(const std::string& path, const std::string& station, int latest,
                                  std::span<const Upgrade> upgrades, std::string& why)
{
    namespace fs = std::filesystem;
    // With an error code, a missing file is an ordinary status and not an exception; it is created
    // below.
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) {
        why = path + ": a directory, not a records file";
        return nullptr;
    }
    // A file marked read-only stays so even for a user the system would let write it.
    constexpr auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    if (fs::exists(status) && (status.permissions() & writable) == fs::perms::none) {
        why = path + ": read-only";
        return nullptr;
    }

    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    // SQLite usually hands out a connection even when opening fails, so it is closed here. The
    // reason is already a string by then, since closing would take the error text with it.
    auto refuse = [&](const std::string& reason) -> std::unique_ptr<RecordsFile> {
        why = path + ": " + reason;
        sqlite3_close_v2(db);
        return nullptr;
    };
    if (rc != SQLITE_OK) return refuse(Reason(db, rc));
    // From here on codes carry detail in their upper bits, hence the & 0xFF where they are
    // compared.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, BusyTimeoutMs);
    // SQLite quietly opens a file read-only when the system does not let it write.
    if (sqlite3_db_readonly(db, "main") == 1) return refuse("read-only");

    // Only reads until the file is known to be ours: a stranger's file is left byte for byte.
    const Contents contents = Inspect(db);
    if (contents.rc != SQLITE_OK) return refuse(Reason(db, contents.rc));
    if (std::string unfit = Unfit(contents, latest, upgrades); !unfit.empty()) return refuse(unfit);

    // Every commit reaches the disk before it returns; WAL lets readers look on meanwhile.
    // Switching to WAL does not wait on the busy handler, and two stations starting on a new
    // file at once race for it: the wait is done here.
    std::string mode;
    // Tries again every 10 ms: with 3000 ms allowed that is 300 sleeps, and the try after the last
    // one gives the error. Errors other than busy are reported at once.
    for (int waited = 0;; waited += 10) {
        Statement journal(db, "PRAGMA journal_mode = WAL");
        if (journal.Step() == SQLITE_ROW) {
            mode = journal.String(0);
            break;
        }
        if ((journal.Result() & 0xFF) != SQLITE_BUSY || waited >= BusyTimeoutMs)
            return refuse(Reason(db, journal.Result()));
        sqlite3_sleep(10);
    }
    if (mode != "wal") return refuse("cannot keep a write-ahead log (journal mode " + mode + ")");
    // Holds for this connection only and is not kept in the file, so it is set at every opening,
    // and before Prepare() because it cannot change inside a transaction.
    rc = sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return refuse(Reason(db, rc));

    std::string unfit;
    rc = Prepare(db, latest, upgrades, unfit);
    // Looked at before rc, which is SQLITE_OK for a file that is merely unfit.
    if (!unfit.empty()) return refuse(unfit);
    if (rc != SQLITE_OK) return refuse(Reason(db, rc));
    // The store owns db from here and closes it; refuse must not be used after this.
    return std::make_unique<SqliteRecords>(path, station, db);
}

}  // namespace sqlite_records

std::unique_ptr<RecordsFile> OpenRecordsFile(const std::string& path, const std::string& station, std::string& why)
{
    return sqlite_records::Open(path, station, sqlite_records::SchemaVersion, sqlite_records::Upgrades(), why);
}

bool RecordsFilesBuiltIn()
{
    return true;
}

}  // namespace quillmar
