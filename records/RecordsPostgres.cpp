// SPDX-License-Identifier: MIT
// The PostgreSQL store: schema and its upgrades, numbers taken and kept under a lock, rows, a spool.
#include "RecordsPostgres.h"
#include "RecordsSchema.h"
#include "SerialCounter.h"
#include "SpoolLock.h"

#include <libpq-fe.h>

#include <algorithm>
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
// the counter by one never lowers what another has just taken, and where the counter stands
// is where it stays until the number is taken.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(5869457232214830401)";

constexpr const char* kCounter = "quillmar_serial_number";

const std::string kCreate = std::string("CREATE TABLE quillmar_schema (version INTEGER NOT NULL); ")
    + "INSERT INTO quillmar_schema (version) VALUES (" + std::to_string(records_schema::SchemaVersion) + "); "
    + "GRANT SELECT ON quillmar_schema TO PUBLIC; CREATE TABLE " + records_schema::SerialNumbersTable
    + "; CREATE TABLE " + records_schema::UnitsTable
    + "; CREATE SEQUENCE quillmar_serial_number AS BIGINT MINVALUE 0 START WITH 0";

const std::string kInsert = std::string("INSERT INTO units (") + records_schema::UnitColumns +
                            ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19) "
                            "ON CONFLICT (id) DO NOTHING";

// Where the counter stands, read without moving it: pg_sequences shows a role with USAGE the
// last value given, and none before the first (or after a setval(..., false), which only a role
// that may read the sequence itself sees through).
constexpr const char* kCounterState =
    "SELECT s.last_value, s.start_value, s.increment_by, "
    "has_sequence_privilege(c.oid, 'UPDATE'), has_sequence_privilege(c.oid, 'SELECT') "
    "FROM pg_sequences s JOIN pg_namespace n ON n.nspname = s.schemaname "
    "JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = s.sequencename "
    "WHERE c.oid = 'quillmar_serial_number'::regclass";
constexpr const char* kCounterItself =
    "SELECT CASE WHEN is_called THEN last_value + 1 ELSE last_value END FROM quillmar_serial_number";
constexpr const char* kNext = "SELECT nextval('quillmar_serial_number')";
constexpr const char* kRaise = "SELECT setval('quillmar_serial_number', $1::bigint)";
// With USAGE alone the counter rises only by taking numbers: fine for a short way, such as from
// a new counter's 0 to --serial-start 1, and the administrator's to do for a long one.
constexpr const char* kStep = "SELECT max(nextval('quillmar_serial_number')) FROM generate_series(1, $1::bigint)";
constexpr std::int64_t kStepLimit = 10000;
// Without a target: a target would need SELECT on the table too.
constexpr const char* kKeep =
    "INSERT INTO serial_numbers (number, taken_at, station, port) VALUES ($1, $2, $3, $4) ON CONFLICT DO NOTHING";
// A counter wound back (a restored backup) meets numbers already taken; each is passed over in
// turn, so that no number is skipped unkept, and a take stops after this many.
constexpr int kPassOverLimit = 1000;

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
    bool True(int column) const { return Value(0, column) == "t"; }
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

// What clears by itself: a server shutting down or starting, a connection lost, a lock another
// session holds longer than a board can wait. A refused right or a missing table does not.
bool PassingState(std::string_view state)
{
    return state.starts_with("08") || state.starts_with("57P") || state == "55P03" || state == "57014"
        || state == "40001" || state == "40P01" || state == "53300";
}

void IgnoreNotice(void*, const char*) {}

constexpr const char* kPasswordRefused =
    "a password is not taken from the command line, where other users of this machine can read it; "
    "give it in PGPASSWORD, ~/.pgpass or a service file (PGSERVICE)";

class PostgresRecords final : public Records {
public:
    PostgresRecords(std::string conninfo, std::string station)
            : conninfo_(std::move(conninfo)), shown_(WithoutPassword(conninfo_)), station_(std::move(station))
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
        RecordsError error;
        if (spool_ && Pending() > 0 && Connected(error)) SendSpool();
        PQfinish(conn_);
    }

    bool Start(std::string& why)
    {
        RecordsError error;
        if (!Readable(why)) return false;
        if (!Connect(error) || !PrepareSchema(error)) {
            why = error.why;
            return false;
        }
        if (!LockSpool(why)) return false;
        spool_ = OpenRecordsFile(spoolPath_, station_, why);
        if (!spool_) return false;
        // Left from a shift that ended while the server was away.
        SendSpool();
        // Its own thread sends the spool once the server is back, so that no station's loop waits
        // on a connection to a server that is away.
        flusher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!stopping_) {
                wake_.wait_for(lock, std::chrono::seconds(1));
                RecordsError error;
                if (!stopping_ && (waiting_ || Pending() > 0) && Connected(error)) SendSpool();
            }
        });
        return true;
    }

    std::string Describe() const override { return shown_; }

    std::optional<std::int64_t> NextSerialNumber(const SerialAsk& ask, RecordsError& error) override
    {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            error = {};
            if (!Connected(error)) return std::nullopt;
            std::optional<Counter> counter = CounterNow(error);
            if (counter) return Decide(ask, *counter, error);
            if (!Lost()) return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<std::int64_t> TakeSerialNumber(const SerialAsk& ask, RecordsError& error) override
    {
        std::lock_guard lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            error = {};
            if (!Connected(error)) return std::nullopt;
            // The number is ours only once the commit is durable; a lost answer loses the
            // number, never gives it twice.
            if (std::optional<std::int64_t> number = Take(ask, error); number && Exec("COMMIT", error)) return number;
            if (!Lost()) {
                RecordsError ignored;
                Exec("ROLLBACK", ignored);
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    bool Record(const BoardRecord& board, RecordsError& error) override
    {
        std::lock_guard lock(mutex_);
        if (Insert(board, error)) {
            SendSpool();
            return true;
        }
        if (!error.passing) return false;
        // Kept here until the server is back, at once: the station's loop never waits on it.
        RecordsError spooled;
        if (!spool_->Record(board, spooled)) {
            error = spooled;
            return false;
        }
        error = {};
        return true;
    }

    // From the spool itself: what is there, whoever wrote it.
    std::size_t Pending() const override { return spool_ ? spool_->UnsentCount().value_or(0) : 0; }
    bool Waiting() const override { return waiting_; }

    // Only wakes the store's own thread: a connection to a server that is away may take seconds.
    void Flush() override { wake_.notify_all(); }

private:
    struct Counter {
        std::int64_t next = 0;  // what nextval would give
        bool mayRaise = false;  // setval is this role's
    };

    bool Connect(RecordsError& error)
    {
        PQfinish(conn_);
        // The connection string's own connect_timeout, when it has one, comes later and wins.
        const std::string given = ForLibpq(conninfo_);
        const char* keys[] = {"connect_timeout", "application_name", "dbname", nullptr};
        const char* values[] = {"5", "quillmar", given.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 1);
        if (PQstatus(conn_) != CONNECTION_OK) {
            const char* host = conn_ ? PQhost(conn_) : nullptr;
            error = {"cannot reach the database server at " + std::string(host && *host ? host : "the local socket")
                         + ": " + Message(),
                     true};
            waiting_ = true;
            return false;
        }
        PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
        // A record counts once it is on the server's disk, whatever the server's default.
        auto sync = Run("SELECT current_setting('synchronous_commit')", error);
        if (!sync || (sync->Value() == "off" && !Exec("SET synchronous_commit = on", error))) return false;
        waiting_ = false;
        return true;
    }

    bool Connected(RecordsError& error) { return (PQstatus(conn_) == CONNECTION_OK && !waiting_) || Connect(error); }

    // The connection, not the statement, failed: worth a new connection, and the spool.
    bool Lost()
    {
        if (PQstatus(conn_) == CONNECTION_OK) return false;
        waiting_ = true;
        return true;
    }

    std::string Message() const { return OneLine(PQerrorMessage(conn_)); }

    // Any user of the machine can read a command line, so a password there is refused; and
    // libpq's words on a string it cannot read may quote all of it, so they are never shown.
    bool Readable(std::string& why) const
    {
        if (HoldsPassword(conninfo_)) {
            why = kPasswordRefused;
            return false;
        }
        char* error = nullptr;
        PQconninfoOption* options = PQconninfoParse(ForLibpq(conninfo_).c_str(), &error);
        PQfreemem(error);
        if (!options) {
            why = "libpq cannot read this connection string";
            return false;
        }
        bool password = false;
        for (auto* o = options; o->keyword; ++o) {
            const std::string keyword = o->keyword;
            password = password || ((keyword == "password" || keyword == "sslpassword") && o->val && *o->val);
        }
        PQconninfoFree(options);
        if (password) why = kPasswordRefused;
        return !password;
    }

    // One spool per station and database on this machine, and one station on it.
    bool LockSpool(std::string& why)
    {
        spoolPath_ = SpoolPath(conninfo_, station_);
        if (spoolPath_.empty()) {
            why =
                "no place for the spool of units kept while the database is away: neither XDG_STATE_HOME nor HOME is "
                "set";
            return false;
        }
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(spoolPath_).parent_path(), ignored);
        std::string holder;
        spoolLock_ = SpoolLock::Take(spoolPath_ + ".lock", holder, why);
        if (spoolLock_) return true;
        if (!holder.empty())
            why = "station \"" + station_ + "\" is already running on this machine for this database (pid " + holder
                + "); two of one name would share one spool: give each its own --station-name";
        return false;
    }

    // A statement's result; nullptr, with the error, when it failed.
    std::unique_ptr<Result> Run(const char* sql, RecordsError& error, std::vector<std::string> parameters = {})
    {
        std::vector<const char*> values;
        for (const std::string& parameter : parameters) values.push_back(parameter.c_str());
        auto result = std::make_unique<Result>(values.empty()
                                                   ? PQexec(conn_, sql)
                                                   : PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr,
                                                                  values.data(), nullptr, nullptr, 0));
        if (result->Ok()) return result;
        error = Failed(*result);
        return nullptr;
    }

    // Why a statement failed, and whether asking again may help: the connection went, or the
    // server's state is one that clears by itself.
    RecordsError Failed(const Result& result) const
    {
        const char* state = result.res ? PQresultErrorField(result.res, PG_DIAG_SQLSTATE) : nullptr;
        return {Message(), PQstatus(conn_) != CONNECTION_OK || state == nullptr || PassingState(state)};
    }

    bool Exec(const char* sql, RecordsError& error) { return Run(sql, error) != nullptr; }

    std::string User() const { return PQuser(conn_) ? PQuser(conn_) : "?"; }

    std::string RaiseRefused(std::int64_t start) const
    {
        return "--serial-start " + std::to_string(start) + " is far past the number counter, and role \"" + User()
            + "\" may not raise it (that needs UPDATE on sequence " + kCounter
            + "); the administrator raises it: SELECT setval('" + kCounter + "', " + std::to_string(start - 1)
            + "); (the next number is then " + std::to_string(start) + ")";
    }

    std::optional<Counter> CounterNow(RecordsError& error)
    {
        auto state = Run(kCounterState, error);
        if (!state) return std::nullopt;
        if (PQntuples(state->res) != 1) {
            error = {std::string("sequence ") + kCounter + " is not in pg_sequences", false};
            return std::nullopt;
        }
        Counter counter{.mayRaise = state->True(3)};
        if (!state->Value(0, 0).empty()) {
            counter.next = std::stoll(state->Value(0, 0)) + std::stoll(state->Value(0, 2));
        } else if (state->True(4)) {
            auto itself = Run(kCounterItself, error);
            if (!itself) return std::nullopt;
            counter.next = std::stoll(itself->Value());
        } else {
            counter.next = std::stoll(state->Value(0, 1));
        }
        return counter;
    }

    // The number `ask` would get from where the counter stands, or the lasting reason for none.
    std::optional<std::int64_t> Decide(const SerialAsk& ask, const Counter& counter, RecordsError& error) const
    {
        std::optional<std::int64_t> number = serial_counter::NumberFor(ask, counter.next, error);
        if (number && counter.next < ask.start && !counter.mayRaise && ask.start - counter.next > kStepLimit) {
            error = {RaiseRefused(ask.start), false};
            return std::nullopt;
        }
        return number;
    }

    // In a transaction, left open for the commit: the number, raised to `start` if need be, and
    // kept in serial_numbers. The insert gives the transaction an id, so its commit flushes the
    // WAL as far as it goes, the counter's last logged value included, which a take by nextval
    // alone may not: after a crash the counter would go back to before numbers already shown.
    std::optional<std::int64_t> Take(const SerialAsk& ask, RecordsError& error)
    {
        // In one round trip. A role's own setting could turn the flush off; the lock is waited
        // for no longer than the board can wait.
        const std::string begin = "BEGIN; SET LOCAL synchronous_commit = on; SET LOCAL lock_timeout = "
            + std::to_string(std::max<std::int64_t>(ask.within.count(), 1)) + "; " + kLock;
        if (!Exec(begin.c_str(), error)) return std::nullopt;
        std::optional<Counter> counter = CounterNow(error);
        if (!counter || !Decide(ask, *counter, error)) return std::nullopt;

        std::unique_ptr<Result> taken;
        if (counter->next >= ask.start)
            taken = Run(kNext, error);
        else if (counter->mayRaise)
            taken = Run(kRaise, error, {std::to_string(ask.start)});
        else
            taken = Run(kStep, error, {std::to_string(ask.start - counter->next + 1)});
        if (!taken) return std::nullopt;
        std::int64_t number = std::stoll(taken->Value());

        for (int passedOver = 0;; ++passedOver) {
            auto kept = Run(kKeep, error, {std::to_string(number), UtcTimestampNow(), station_, ask.port});
            if (!kept) return std::nullopt;
            if (std::string_view(PQcmdTuples(kept->res)) == "1") break;
            // Given before, whatever the counter says: the next one.
            if (passedOver == kPassOverLimit) {
                error = {"the number counter is behind the numbers already taken (" + std::to_string(number)
                             + " was given before); it is catching up",
                         true};
                return std::nullopt;
            }
            auto next = Run(kNext, error);
            if (!next) return std::nullopt;
            number = std::stoll(next->Value());
        }
        // Only a counter set past what it showed gets here; the number is kept as taken.
        if (number > ask.largest) {
            if (Exec("COMMIT", error)) serial_counter::NumberFor(ask, number, error);
            return std::nullopt;
        }
        return number;
    }

    // Which of Quillmar's objects the database has, as a name each.
    struct Found {
        bool version = false, boards = false, numbers = false, counter = false;
        std::vector<std::string> Missing() const
        {
            std::vector<std::string> missing;
            if (!version) missing.push_back("table quillmar_schema");
            if (!numbers) missing.push_back("table serial_numbers");
            if (!boards) missing.push_back("table units");
            if (!counter) missing.push_back(std::string("sequence ") + kCounter);
            return missing;
        }
    };

    std::optional<Found> Look(RecordsError& error)
    {
        auto found =
            Run("SELECT to_regclass('quillmar_schema') IS NOT NULL, to_regclass('units') IS NOT NULL, "
                "to_regclass('serial_numbers') IS NOT NULL, to_regclass('quillmar_serial_number') IS NOT NULL",
                error);
        if (!found) return std::nullopt;
        return Found{found->True(0), found->True(1), found->True(2), found->True(3)};
    }

    // In one transaction under the lock, so that two stations starting at once make one schema,
    // and a refused database is left as it was.
    bool PrepareSchema(RecordsError& error)
    {
        if (!Exec("BEGIN", error) || !Exec(kLock, error)) return false;
        const bool ok = SchemaInTransaction(error);
        if (ok && Exec("COMMIT", error)) return CheckRights(error);
        RecordsError ignored;
        Exec("ROLLBACK", ignored);
        return false;
    }

    bool SchemaInTransaction(RecordsError& error)
    {
        auto refuse = [&](const std::string& why) {
            error = {why, false};
            return false;
        };
        std::optional<Found> found = Look(error);
        if (!found) return false;
        const std::vector<std::string> missing = found->Missing();
        if (missing.size() == 4) {
            auto place =
                Run("SELECT current_schema(), current_schema() IS NOT NULL AND "
                    "has_schema_privilege(current_schema(), 'CREATE')",
                    error);
            if (!place) return false;
            if (!place->True(1)) {
                const std::string schema = place->Value(0, 0);
                return refuse("the database lacks " + Joined(missing) + ", and role \"" + User()
                              + "\" may not create them"
                              + (schema.empty() ? " (no schema on its search_path)" : " in schema \"" + schema + "\"")
                              + "; the administrator creates them (docs/station.md: A line of stations)");
            }
            return Exec(kCreate.c_str(), error);
        }
        if (!found->version) {
            std::vector<std::string> there;
            if (found->numbers) there.push_back("table serial_numbers");
            if (found->boards) there.push_back("table units");
            if (found->counter) there.push_back(std::string("sequence ") + kCounter);
            return refuse("not a Quillmar records database: it has " + Joined(there) + " but no table quillmar_schema");
        }
        auto readable = Run("SELECT has_table_privilege('quillmar_schema', 'SELECT')", error);
        if (!readable) return false;
        constexpr int latest = records_schema::SchemaVersion;
        // A first version's station needed no right to read it, and its database has no numbers table.
        if (!readable->True(0) && !found->numbers)
            return refuse("its schema is older than this tool's " + std::to_string(latest)
                          + " (it has no table serial_numbers), and role \"" + User() + "\" may not bring it up to "
                          + std::to_string(latest) + "; the administrator upgrades it (docs/station.md: Upgrading a "
                          "server)");
        if (!readable->True(0))
            return refuse("role \"" + User()
                          + "\" may not read the records version (SELECT on table quillmar_schema); the administrator "
                            "grants it to every station: GRANT SELECT ON quillmar_schema TO PUBLIC;");
        auto version = Run("SELECT max(version) FROM quillmar_schema", error);
        if (!version) return false;
        if (version->Value().empty())
            return refuse("not a Quillmar records database (quillmar_schema holds no version)");
        const int at = std::stoi(version->Value());
        if (at > latest)
            return refuse("its schema is version " + std::to_string(at) + ", newer than this tool's "
                          + std::to_string(latest));
        // What an older schema always had; a newer one's missing tables are named below.
        if (at < latest && (!found->boards || !found->counter)) {
            Found older = *found;
            older.numbers = true;
            return refuse("the database lacks " + Joined(older.Missing()) + " (its schema is version "
                          + std::to_string(at) + ")");
        }
        for (int from = at; from < latest; ++from) {
            for (const records_schema::Upgrade& upgrade : records_schema::Upgrades) {
                if (upgrade.from != from || Exec(upgrade.postgres, error)) continue;
                return refuse("its schema is version " + std::to_string(at) + ", and role \"" + User()
                              + "\" may not bring it up to " + std::to_string(latest) + " (" + error.why
                              + "); the administrator upgrades it (docs/station.md: Upgrading a server)");
            }
        }
        if (at < latest) {
            const std::string update = "UPDATE quillmar_schema SET version = " + std::to_string(latest);
            if (!Exec(update.c_str(), error)) return false;
            if (!(found = Look(error))) return false;
        }
        if (!found->Missing().empty())
            return refuse("the database lacks " + Joined(found->Missing()) + " (its schema is version "
                          + std::to_string(latest) + ")");
        return CheckColumns(error);
    }

    bool CheckColumns(RecordsError& error)
    {
        auto columns =
            Run("SELECT attname FROM pg_attribute WHERE attrelid = 'units'::regclass "
                "AND attnum > 0 AND NOT attisdropped",
                error);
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
            error = {older ? "table units is from an older Quillmar: it lacks " + Joined(lacking)
                             + "; the administrator brings it up to version "
                             + std::to_string(records_schema::SchemaVersion) + " (docs/station.md: Upgrading a server)"
                           : "table units is not a Quillmar records table: it lacks " + Joined(lacking),
                     false};
            return false;
        }
        return true;
    }

    bool CheckRights(RecordsError& error)
    {
        auto rights =
            Run("SELECT has_table_privilege('units', 'INSERT'), has_table_privilege('units', 'SELECT'), "
                "has_table_privilege('serial_numbers', 'INSERT'), "
                "has_sequence_privilege('quillmar_serial_number', 'USAGE')",
                error);
        if (!rights) return false;
        std::vector<std::string> lacking;
        if (!rights->True(0)) lacking.push_back("INSERT on table units");
        if (!rights->True(1)) lacking.push_back("SELECT on table units");
        if (!rights->True(2)) lacking.push_back("INSERT on table serial_numbers");
        if (!rights->True(3)) lacking.push_back(std::string("USAGE on sequence ") + kCounter);
        if (lacking.empty()) return true;
        error = {"role \"" + User() + "\" lacks " + Joined(lacking)
                     + "; the administrator grants them (docs/station.md: A line of stations)",
                 false};
        return false;
    }

    bool Insert(const BoardRecord& board, RecordsError& error)
    {
        std::vector<std::string> values = {board.id,
                                           board.startedAt,
                                           board.finishedAt,
                                           board.station,
                                           board.port,
                                           board.usbSerial,
                                           board.vidPid,
                                           board.flashFile,
                                           board.flashSha256,
                                           board.eepromFile,
                                           board.eepromSha256,
                                           board.serialNumber ? std::to_string(*board.serialNumber) : "",
                                           board.passed ? "pass" : "fail",
                                           board.error,
                                           std::to_string(board.attempts),
                                           std::to_string(board.durationMs),
                                           board.toolVersion,
                                           board.jobName,
                                           board.jobSha256};
        // Unknown is NULL; the columns that are always known are never empty.
        std::vector<const char*> pointers;
        for (const std::string& value : values) pointers.push_back(value.empty() ? nullptr : value.c_str());
        for (int always : {0, 1, 2, 3, 4, 12, 14, 15, 16}) pointers[always] = values[always].c_str();
        for (int attempt = 0; attempt < 2; ++attempt) {
            error = {};
            if (!Connected(error)) return false;
            Result result(PQexecParams(conn_, kInsert.c_str(), static_cast<int>(pointers.size()), nullptr,
                                       pointers.data(), nullptr, nullptr, 0));
            if (result.Ok()) return true;
            error = Failed(result);
            if (!error.passing) return false;
            // A connection that dropped is tried once more on a new one.
            if (!Lost()) return false;
        }
        return false;
    }

    // Each row is forgotten only once the server holds it; one sent twice is refused by its id.
    void SendSpool()
    {
        std::string why;
        for (;;) {
            std::vector<BoardRecord> boards;
            if (!spool_->Unsent(kFlushBatch, boards, why) || boards.empty()) return;
            for (const auto& board : boards) {
                RecordsError error;
                if (!Insert(board, error) || !spool_->Forget(board.id, why)) return;
            }
        }
    }

    std::string conninfo_, shown_, station_, spoolPath_;
    PGconn* conn_ = nullptr;
    // Let go only after the spool is closed.
    std::unique_ptr<SpoolLock> spoolLock_;
    std::unique_ptr<RecordsFile> spool_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread flusher_;
    std::atomic<bool> waiting_{false};
};

}  // namespace

bool Available()
{
    return true;
}

std::unique_ptr<Records> Open(const std::string& conninfo, const std::string& station, std::string& why)
{
    auto records = std::make_unique<PostgresRecords>(conninfo, station);
    if (!records->Start(why)) {
        why = "records " + records->Describe() + ": " + why;
        return nullptr;
    }
    return records;
}

}  // namespace quillmar::postgres_records
