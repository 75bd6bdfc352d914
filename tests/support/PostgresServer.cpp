// SPDX-License-Identifier: MIT
// The test's own PostgreSQL server: a cluster made by initdb, postgres started and stopped, SQL.
#include "PostgresServer.h"

#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sstream>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillmar::test {
namespace fs = std::filesystem;

namespace {

// Runs a private PostgreSQL cluster: finds the installed programs, makes a data directory with
// initdb, then starts, stops and queries the server through a socket in a temporary directory. The
// constructor works in that order and leaves a failure in error_, with the end of the log where
// there is one, instead of throwing. dir_, uid_ and gid_ must be set before Spawn, which relies on
// them. pid_ is positive only while a server process is held, and both Start and Stop go by it.
// Sql and Query connect anew on each call.
std::string Tail(const fs::path& log)
{
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    return s.size() > 2000 ? s.substr(s.size() - 2000) : s;
}

}  // namespace

std::string PostgresServer::BinDir()
{
    // Debian keeps each major version's server programs apart; the newest one installed serves.
    fs::path best;
    int bestVersion = -1;
    std::error_code error;
    // With an error code given, a missing directory yields an empty range instead of an exception,
    // and the result is an empty string.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error)) {
        std::string name = entry.path().filename().string();
        // Compared as numbers, so 15 beats 9, which it would not as text. A name that is no number
        // counts as 0.
        int version = std::atoi(name.c_str());
        fs::path bin = entry.path() / "bin";
        if (version > bestVersion && fs::exists(bin / "initdb") && fs::exists(bin / "postgres")) {
            bestVersion = version;
            best = bin;
        }
    }
    return best.string();
}

PostgresServer::PostgresServer()
{
    std::string bin = BinDir();
    if (bin.empty()) {
        error_ = "the postgresql package is not installed (scripts/setup.sh --tests)";
        return;
    }
    std::string pattern = (fs::temp_directory_path() / "quillmar-pg-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the string holds the real directory name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make a temporary directory";
        return;
    }
    dir_ = pattern;
    uid_ = getuid();
    gid_ = getgid();
    if (uid_ == 0) {
        const passwd* nobody = getpwnam("nobody");
        // initdb and the server create their files here after giving up root, so the directory
        // must belong to their user.
        if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
            error_ = "no user nobody to run the server as";
            return;
        }
        uid_ = nobody->pw_uid;
        gid_ = nobody->pw_gid;
    }
    chmod(dir_.c_str(), 0755);
    pid_t pid = Spawn(
        bin + "/initdb",
        {"-D", (dir_ / "data").string(), "-U", "postgres", "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"},
        "initdb.log", false);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that could not drop root or exec its program exits with 126 or 127 and is reported
    // here as well.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = "initdb failed: " + Tail(dir_ / "initdb.log");
        return;
    }
    {
        // PostgreSQL takes the first matching line, so pwuser must come before the line for all.
        // The inner block closes the file before the server starts and reads it.
        std::ofstream hba(dir_ / "data" / "pg_hba.conf");
        hba << "local all pwuser scram-sha-256\nlocal all all trust\n";
    }
    Start();
}

pid_t PostgresServer::Spawn(const std::string& program, const std::vector<std::string>& args, const char* log,
                            bool server)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::string logPath = (dir_ / log).string();
    // Taken before the fork, so that the child can tell whether its parent died before the death
    // signal was set.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Groups go first, because after setuid the process may no longer change them. On Linux a
    // change of user also clears the parent-death signal, so that is set afterwards.
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0)) _exit(126);
#if defined(__linux__)
    // A test that dies leaves no server behind.
    if (server && (prctl(PR_SET_PDEATHSIG, SIGQUIT) != 0 || getppid() != parent)) _exit(1);
#else
    (void)server;
    (void)parent;
#endif
    // Opened as the server's user, and appended to, so a restarted server keeps the earlier
    // output.
    int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(dir_.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    // Unlike exit, _exit runs none of the test's exit handlers and flushes none of the buffers
    // copied by fork.
    _exit(127);
}

PostgresServer::~PostgresServer()
{
    // The server must be gone before its directory is removed.
    Stop();
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
}

bool PostgresServer::Start()
{
    // Lets a suite call Start before each test: a held server is kept, one stopped by a test is
    // started again.
    if (pid_ > 0) return true;
    std::string bin = BinDir();
    pid_ = Spawn(bin + "/postgres",
                 {"-D", (dir_ / "data").string(), "-k", dir_.string(), "-c", "listen_addresses=", "-c",
                  "max_connections=40", "-c", "shared_buffers=16MB"},
                 "server.log", true);
    std::string conninfo = "dbname=postgres user=postgres host=" + dir_.string();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (PQping(conninfo.c_str()) == PQPING_OK) return true;
        int status = 0;
        // Reaps a server that ended during start-up, so the wait stops early. Clearing pid_ keeps
        // Stop from signalling a number that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the server ended: " + Tail(dir_ / "server.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The log is read before Stop, so its tail shows the start-up and not the shutdown.
    error_ = "the server did not answer: " + Tail(dir_ / "server.log");
    Stop();
    return false;
}

void PostgresServer::Stop()
{
    if (pid_ <= 0) return;
    // SIGINT ends open sessions; SIGTERM would wait for the clients to leave.
    kill(pid_, SIGINT);
    int status = 0;
    // A server that will not end is ended, so that a test fails instead of hanging.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string PostgresServer::Uri(const std::string& database, const std::string& user) const
{
    return "postgresql:///" + database + "?host=" + dir_.string() + "&user=" + user;
}

bool PostgresServer::Sql(const std::string& sql, const std::string& database)
{
    PGconn* conn = PQconnectdb(Uri(database).c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (ok) {
        PQsetNoticeProcessor(
            conn, [](void*, const char*) {}, nullptr);
        PGresult* result = PQexec(conn, sql.c_str());
        ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
        PQclear(result);
    }
    // The message belongs to the connection and must be copied before PQfinish frees it.
    if (!ok) sqlError_ = PQerrorMessage(conn);
    PQfinish(conn);
    return ok;
}

std::string PostgresServer::Query(const std::string& sql, const std::string& database)
{
    PGconn* conn = PQconnectdb(Uri(database).c_str());
    std::string value;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, sql.c_str());
        // No row or a null also takes the other branch, where after a successful query the
        // connection's message is empty.
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) > 0 && !PQgetisnull(result, 0, 0))
            value = PQgetvalue(result, 0, 0);
        else
            sqlError_ = PQerrorMessage(conn);
        PQclear(result);
    } else {
        sqlError_ = PQerrorMessage(conn);
    }
    PQfinish(conn);
    return value;
}

}  // namespace quillmar::test
