// SPDX-License-Identifier: MIT
// A PostgreSQL server of the test's own, on a unix socket in a temporary directory.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillmar::test {

// A PostgreSQL server of its own, from the machine's postgresql package: a cluster made by
// initdb in a fresh temporary directory, listening only on a unix socket there, never on TCP.
// As root (CI) the server runs as nobody, since PostgreSQL refuses root. Its superuser is
// "postgres", trusted on the socket; role "pwuser" must give its password.
class PostgresServer {
public:
    PostgresServer();  // initdb and start; Error() says why when it could not
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // Why the server could not be made or started.
    const std::string& Error() const { return error_; }
    // Why the last Sql or Query failed.
    const std::string& SqlError() const { return sqlError_; }
    bool Start();
    void Stop();  // a fast shutdown: sessions are ended, as when the server goes away

    // postgresql:///DB?host=DIR&user=USER
    std::string Uri(const std::string& database, const std::string& user = "postgres") const;
    // Runs SQL as the superuser in `database`; false, with SqlError(), when it failed.
    bool Sql(const std::string& sql, const std::string& database = "postgres");
    // The first column of the first row, empty on an error or none.
    std::string Query(const std::string& sql, const std::string& database = "postgres");

    // The directory of the postgresql package's server programs, found at run time; empty
    // when the package is not installed.
    static std::string BinDir();

private:
    // As the server's user, its output in `log` in the directory.
    pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const char* log, bool server);

    std::filesystem::path dir_;
    std::string error_, sqlError_;
    pid_t pid_ = -1;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

}  // namespace quillmar::test
