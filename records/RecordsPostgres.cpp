// SPDX-License-Identifier: MIT
// The PostgreSQL store: schema, numbers taken under a lock, rows, a spool while it is away.
#include "RecordsPostgres.h"
#include "RecordsSchema.h"

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

namespace quillmar::postgres_records {
namespace {

// Every station takes it around a number and around the schema's creation, so that a raise of
// the counter by one never lowers what another has just taken.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(5869457232214830401)";

constexpr const char* kCounter = "quillmar_serial_number";

const std::string kCreateVersion =
    "CREATE TABLE quillmar_schema (version INTEGER NOT NULL); INSERT INTO quillmar_schema (version) VALUES ("
    + std::to_string(SchemaVersion) + ")";

// Each brings a database at `from` to the next version, in the SQL the
// SQLite file takes too.
struct Upgrade {
    int from;
    const char* sql;
};
constexpr Upgrade kUpgrades[] = {
    // Version 2's step is the serial numbers' change; nothing here needs it yet.
    {1, ""},
    {2, records_schema::AddJobColumns},
};
// A counter made beside boards that already hold numbers goes on past them.
constexpr const char* kCreateCounter =
    "CREATE SEQUENCE quillmar_serial_number AS BIGINT MINVALUE 0 START WITH 0; "
    "SELECT setval('quillmar_serial_number', max(serial_number)) FROM units HAVING max(serial_number) >= 0";

const std::string kInsert = std::string("INSERT INTO units (") + records_schema::UnitColumns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19) "
                            "ON CONFLICT (id) DO NOTHING";

constexpr const char* kTake =
    "SELECT nextval('quillmar_serial_number'), has_sequence_privilege('quillmar_serial_number', 'UPDATE')";
constexpr const char* kRaise = "SELECT setval('quillmar_serial_number', $1::bigint)";
// With USAGE alone the counter rises only by taking numbers: fine for a short way, such as from
// a new counter's 0 to --serial-start 1, and the administrator's to do for a long one.
constexpr const char* kStep = "SELECT max(nextval('quillmar_serial_number')) FROM generate_series(1, $1::bigint)";
constexpr std::int64_t kStepLimit = 10000;

constexpr std::size_t kFlushBatch = 50;

struct Result {
    PGresult* res = nullptr;
    explicit Result(PGresult* r) : res(r) {}
    ~Result() { PQclear(res); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool Ok() const
    {
        auto status = PQresultStatus(res);
        return res && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
    }
    std::string Value(int row = 0, int column = 0) const
    {
        return PQgetisnull(res, row, column) ? std::string() : PQgetvalue(res, row, column);
    }
};

// libpq's messages are several lines, each ending in a newline; one line here.
std::string OneLine(const char* message)
{
    std::string out;
    for (const char* p = message ? message : ""; *p; ++p) {
        if (*p == '\n') {
            if (p[1]) out += ' ';
        } else if (*p != '\t') {
            out += *p;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string Joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

void IgnoreNotice(void*, const char*) {}

class PostgresRecords final : public Records {
public:
    PostgresRecords(std::string uri, std::string station)
            : uri_(std::move(uri)), shown_(WithoutPassword(uri_)), station_(std::move(station))
    {}
    // A station that ends soon after the server came back leaves nothing in the spool.
    ~PostgresRecords() override
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (flusher_.joinable()) flusher_.join();
        std::string why;
        if (spool_ && pending_ > 0 && Connected(why)) SendSpool();
        PQfinish(conn_);
    }

    bool Start(std::string& why)
    {
        if (!Readable(why) || !Connect(why) || !PrepareSchema(why)) return false;
        std::string path = SpoolPath(uri_, station_);
        if (path.empty()) {
            why =
                "no place for the spool of units kept while the database is away: neither XDG_STATE_HOME nor HOME is "
                "set";
            return false;
        }
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        spool_ = OpenRecordsFile(path, station_, why);
        if (!spool_) return false;
        // Left from a shift that ended while the server was away.
        std::vector<BoardRecord> unsent;
        if (!spool_->Unsent(SIZE_MAX, unsent, why)) return false;
        pending_ = unsent.size();
        SendSpool();
        // Its own thread sends the spool once the server is back, so that no station's loop waits
        // on a connection to a server that is away.
        flusher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                wake_.wait_for(lock, std::chrono::seconds(1));
                std::string why;
                if (!stopping_ && (pending_ > 0 || waiting_) && Connected(why)) SendSpool();
            }
        });
        return true;
    }

    std::string Describe() const override { return shown_; }

    std::optional<std::int64_t> TakeSerialNumber(std::int64_t start, const std::string&, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!Connected(why)) return std::nullopt;
            if (Exec("BEGIN", why) && Exec(kLock, why)) {
                auto number = Take(std::max<std::int64_t>(start, 0), why);
                // The number is ours only once the commit is durable; a lost answer loses the
                // number, never gives it twice.
                if (number && Exec("COMMIT", why)) {
                    why.clear();  // a first try's failure is no part of a number taken
                    return number;
                }
            }
            if (!Lost()) {
                std::string ignored;
                Exec("ROLLBACK", ignored);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    bool Record(const BoardRecord& board, std::string& why) override
    {
        std::lock_guard lock(mutex_);
        if (Insert(board, why)) {
            SendSpool();
            return true;
        }
        if (!Lost()) return false;
        // Kept here until the server is back.
        if (!spool_->Record(board, why)) return false;
        ++pending_;
        return true;
    }

    std::size_t Pending() const override { return pending_; }
    bool Waiting() const override { return waiting_; }

    // Only wakes the store's own thread: a connection to a server that is away may take seconds.
    void Flush() override { wake_.notify_all(); }

private:
    bool Connect(std::string& why)
    {
        PQfinish(conn_);
        // The URI's own connect_timeout, when it has one, comes later and wins.
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"5", "quillmar", uri_.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            const char* host = conn_ ? PQhost(conn_) : nullptr;
            why = "cannot reach the database server at " + std::string(host && *host ? host : "the local socket") + ": "
                + Message();
            waiting_ = true;
            return false;
        }
        PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
        // A record counts once it is on the server's disk, whatever the server's default.
        auto sync = Run("SELECT current_setting('synchronous_commit')", why);
        if (!sync || (sync->Value() == "off" && !Exec("SET synchronous_commit = on", why))) return false;
        waiting_ = false;
        return true;
    }

    bool Connected(std::string& why) { return (PQstatus(conn_) == CONNECTION_OK && !waiting_) || Connect(why); }

    // The connection, not the statement, failed: worth a new connection, and the spool.
    bool Lost()
    {
        if (PQstatus(conn_) == CONNECTION_OK) return false;
        waiting_ = true;
        return true;
    }

    std::string Message() const { return OneLine(PQerrorMessage(conn_)); }

    // Any user of the machine can read a command line, so a password there is refused; and
    // libpq's words on a URI it cannot read may quote the password, so they are shown only
    // when it has none.
    bool Readable(std::string& why) const
    {
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(uri_.c_str(), &error);
        if (!options) {
            why = "libpq cannot read this URI";
            if (error && shown_ == uri_) why += ": " + OneLine(error);
            PQfreemem(error);
            return false;
        }
        bool password = false;
        for (auto* o = options; o->keyword; ++o)
            password = password || (std::string(o->keyword) == "password" && o->val && *o->val);
        PQconninfoFree(options);
        if (password)
            why =
                "a password is not taken from the command line, where other users of this machine can read it; "
                "give it in PGPASSWORD, ~/.pgpass or a service file (PGSERVICE)";
        return !password;
    }

    // A statement's result; nullptr, with `why`, when it failed.
    std::unique_ptr<Result> Run(const char* sql, std::string& why, const char* parameter = nullptr)
    {
        const char* values[] = {parameter};
        auto result = std::make_unique<Result>(
            parameter ? PQexecParams(conn_, sql, 1, nullptr, values, nullptr, nullptr, 0) : PQexec(conn_, sql));
        if (result->Ok()) return result;
        why = Message();
        return nullptr;
    }

    bool Exec(const char* sql, std::string& why) { return Run(sql, why) != nullptr; }

    std::string User() const { return PQuser(conn_) ? PQuser(conn_) : "?"; }

    std::string RaiseRefused(std::int64_t start) const
    {
        return "--serial-start " + std::to_string(start) + " is far past the number counter, and role \"" + User()
            + "\" may not raise it (that needs UPDATE on sequence " + kCounter
            + "); the administrator raises it: SELECT setval('" + kCounter + "', " + std::to_string(start)
            + ", false);";
    }

    // Inside the transaction and the lock: the next number, at least `start`.
    std::optional<std::int64_t> Take(std::int64_t start, std::string& why)
    {
        auto taken = Run(kTake, why);
        if (!taken) return std::nullopt;
        std::int64_t number = std::stoll(taken->Value());
        if (number >= start) return number;
        const bool mayRaise = taken->Value(0, 1) == "t";
        if (!mayRaise && start - number > kStepLimit) {
            why = RaiseRefused(start);
            return std::nullopt;
        }
        std::string parameter = std::to_string(mayRaise ? start : start - number);
        auto raised = Run(mayRaise ? kRaise : kStep, why, parameter.c_str());
        if (!raised) return std::nullopt;
        return std::stoll(raised->Value());
    }

    bool PrepareSchema(std::string& why)
    {
        if (!Exec("BEGIN", why) || !Exec(kLock, why)) return false;
        auto found =
            Run("SELECT to_regclass('quillmar_schema') IS NULL, to_regclass('units') IS NULL, "
                "to_regclass('quillmar_serial_number') IS NULL, current_schema(), "
                "current_schema() IS NOT NULL AND has_schema_privilege(current_schema(), 'CREATE')",
                why);
        if (!found) return false;
        std::vector<std::string> missing;
        if (found->Value(0, 0) == "t") missing.push_back("table quillmar_schema");
        if (found->Value(0, 1) == "t") missing.push_back("table units");
        if (found->Value(0, 2) == "t") missing.push_back(std::string("sequence ") + kCounter);
        if (!missing.empty()) {
            if (found->Value(0, 4) != "t") {
                std::string schema = found->Value(0, 3);
                why = "the database lacks " + Joined(missing) + ", and role \"" + User() + "\" may not create them"
                    + (schema.empty() ? " (no schema on its search_path)" : " in schema \"" + schema + "\"")
                    + "; the administrator creates them (docs/station.md: A line of stations)";
                std::string ignored;
                Exec("ROLLBACK", ignored);
                return false;
            }
            const std::string boards = std::string("CREATE TABLE ") + records_schema::UnitsTable;
            if ((found->Value(0, 0) == "t" && !Exec(kCreateVersion.c_str(), why))
                || (found->Value(0, 1) == "t" && !Exec(boards.c_str(), why)))
                return false;
        }
        // The counter goes on past the numbers of the boards there, so their columns come first.
        if (!UpgradeSchema(why) || !CheckColumns(why) || (found->Value(0, 2) == "t" && !Exec(kCreateCounter, why)))
            return false;
        if (!Exec("COMMIT", why)) return false;
        return CheckRights(why);
    }

    // An older database is brought up to this tool's version where the
    // role may alter its tables (their owner may); a role that may not is
    // told what the administrator runs. One that may not read the version
    // is left to the columns' check.
    bool UpgradeSchema(std::string& why)
    {
        auto readable = Run("SELECT has_table_privilege('quillmar_schema', 'SELECT')", why);
        if (!readable) return false;
        if (readable->Value() != "t") return true;
        auto version = Run("SELECT max(version) FROM quillmar_schema", why);
        if (!version) return false;
        if (version->Value().empty() || std::stoi(version->Value()) >= SchemaVersion) return true;
        const int from = std::stoi(version->Value());
        std::string steps;
        for (const Upgrade& upgrade : kUpgrades)
            if (upgrade.from >= from && *upgrade.sql) steps += std::string(upgrade.sql) + "; ";
        steps += "UPDATE quillmar_schema SET version = " + std::to_string(SchemaVersion) + ";";
        if (!Exec("SAVEPOINT quillmar_upgrade", why)) return false;
        if (Exec(steps.c_str(), why)) return Exec("RELEASE SAVEPOINT quillmar_upgrade", why);
        std::string ignored;
        Exec("ROLLBACK TO SAVEPOINT quillmar_upgrade", ignored);
        why = "its schema is version " + std::to_string(from) + ", older than this tool's "
            + std::to_string(SchemaVersion) + ", and cannot be brought up as role \"" + User() + "\" (" + why
            + "); the administrator runs: " + steps + " (docs/station.md: A line of stations)";
        return false;
    }

    bool CheckColumns(std::string& why)
    {
        auto columns =
            Run("SELECT attname FROM pg_attribute WHERE attrelid = 'units'::regclass "
                "AND attnum > 0 AND NOT attisdropped",
                why);
        if (!columns) return false;
        std::vector<std::string> lacking;
        std::string_view wanted = records_schema::UnitColumns;
        while (!wanted.empty()) {
            std::string column(wanted.substr(0, wanted.find(',')));
            wanted.remove_prefix(std::min(wanted.size(), column.size() + 2));
            bool there = false;
            for (int row = 0; row < PQntuples(columns->res); ++row) there = there || columns->Value(row) == column;
            if (!there) lacking.push_back("column units." + column);
        }
        if (!lacking.empty()) {
            // Only what later versions added: a table an older Quillmar made.
            bool older = true;
            for (const std::string& column : lacking)
                older = older
                    && std::string_view(records_schema::LaterUnitColumns).find(column.substr(column.find('.') + 1))
                        != std::string_view::npos;
            why = older ? "table units is from an older Quillmar: it lacks " + Joined(lacking)
                    + "; the administrator brings it up to version " + std::to_string(SchemaVersion)
                    + " (docs/station.md: A line of stations)"
                        : "table units is not a Quillmar records table: it lacks " + Joined(lacking);
            return false;
        }
        return true;
    }

    bool CheckRights(std::string& why)
    {
        auto rights =
            Run("SELECT has_table_privilege('units', 'INSERT'), has_table_privilege('units', 'SELECT'), "
                "has_sequence_privilege('quillmar_serial_number', 'USAGE'), "
                "has_table_privilege('quillmar_schema', 'SELECT')",
                why);
        if (!rights) return false;
        std::vector<std::string> lacking;
        if (rights->Value(0, 0) != "t") lacking.push_back("INSERT on table units");
        if (rights->Value(0, 1) != "t") lacking.push_back("SELECT on table units");
        if (rights->Value(0, 2) != "t") lacking.push_back(std::string("USAGE on sequence ") + kCounter);
        if (!lacking.empty()) {
            why = "role \"" + User() + "\" lacks " + Joined(lacking)
                + "; the administrator grants them (docs/station.md: A line of stations)";
            return false;
        }
        // A station's role need not read the version; the columns above are then the check.
        if (rights->Value(0, 3) == "t") {
            auto version = Run("SELECT max(version) FROM quillmar_schema", why);
            if (!version) return false;
            if (!version->Value().empty() && std::stoi(version->Value()) > SchemaVersion) {
                why = "its schema is version " + version->Value() + ", newer than this tool's "
                    + std::to_string(SchemaVersion);
                return false;
            }
        }
        return true;
    }

    bool Insert(const BoardRecord& board, std::string& why)
    {
        std::string serial = board.serialNumber ? std::to_string(*board.serialNumber) : "";
        std::string attempts = std::to_string(board.attempts), duration = std::to_string(board.durationMs);
        auto orNull = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
        const char* values[] = {board.id.c_str(),
                                board.startedAt.c_str(),
                                board.finishedAt.c_str(),
                                board.station.c_str(),
                                board.port.c_str(),
                                orNull(board.usbSerial),
                                orNull(board.vidPid),
                                orNull(board.flashFile),
                                orNull(board.flashSha256),
                                orNull(board.eepromFile),
                                orNull(board.eepromSha256),
                                orNull(serial),
                                board.passed ? "pass" : "fail",
                                orNull(board.error),
                                attempts.c_str(),
                                duration.c_str(),
                                board.toolVersion.c_str(),
                                orNull(board.jobName),
                                orNull(board.jobSha256)};
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!Connected(why)) return false;
            Result result(PQexecParams(conn_, kInsert.c_str(), static_cast<int>(std::size(values)), nullptr, values,
                                       nullptr, nullptr, 0));
            if (result.Ok()) return true;
            why = Message();
            if (!Lost()) return false;
        }
        return false;
    }

    // Each row is forgotten only once the server holds it; one sent twice is refused by its id.
    void SendSpool()
    {
        std::string why;
        while (pending_ > 0) {
            std::vector<BoardRecord> boards;
            if (!spool_->Unsent(kFlushBatch, boards, why) || boards.empty()) break;
            for (const auto& board : boards) {
                if (!Insert(board, why) || !spool_->Forget(board.id, why)) return;
                --pending_;
            }
        }
    }

    std::string uri_, shown_, station_;
    PGconn* conn_ = nullptr;
    std::unique_ptr<RecordsFile> spool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread flusher_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> waiting_{false};
};

}  // namespace

bool Available()
{
    return true;
}

std::unique_ptr<Records> Open(const std::string& uri, const std::string& station, std::string& why)
{
    auto records = std::make_unique<PostgresRecords>(uri, station);
    if (!records->Start(why)) {
        why = "records " + records->Describe() + ": " + why;
        return nullptr;
    }
    return records;
}

}  // namespace quillmar::postgres_records
