// SPDX-License-Identifier: MIT
// A records file seen from outside the store, and the rows the tests write into it.
#pragma once

#include "records/Records.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

namespace quillmar::test {

// The first column of every row, as text ("NULL" for NULL), through a connection of its own.
inline std::vector<std::string> Query(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    // Read-only, so a query never creates the file; one that cannot be opened gives no rows.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                // The text is null for an SQL NULL, and it lasts only until the next step, so the
                // row gets its own copy.
                auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
                rows.push_back(text ? text : "NULL");
            }
        else
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
        // The statement goes before the connection, as sqlite3_close refuses while one is open.
        // The null left by a failed prepare does no harm here.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Opens for writing and creates a missing file, unlike Query. ASSERT_EQ needs a void function and
// on failure leaves only this one; the test carries on.
inline void Exec(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

inline std::unique_ptr<RecordsFile> Open(const std::string& path)
{
    std::string why;
    auto records = quillmar::OpenRecordsFile(path, "bench-1", why);
    EXPECT_TRUE(records) << why;
    return records;
}

inline std::int64_t Take(Records& records, std::int64_t start = 0)
{
    RecordsError error;
    auto number = records.TakeSerialNumber({.start = start, .port = "/dev/ttyUSB0"}, error);
    EXPECT_TRUE(number) << error.why;
    // A refusal fails the test without ending it, and the caller gets -1 in place of a number.
    return number.value_or(-1);
}

inline BoardRecord SomeBoard(std::optional<std::int64_t> serial = std::nullopt)
{
    BoardRecord board;
    board.id = NewRecordId();
    // One call fills both times, so the board starts and finishes at the same instant.
    board.startedAt = board.finishedAt = UtcTimestampNow();
    board.station = "bench-1";
    board.port = "/dev/ttyUSB0";
    board.serialNumber = serial;
    board.passed = true;
    board.toolVersion = QUILLMAR_VERSION;
    return board;
}

}  // namespace quillmar::test
