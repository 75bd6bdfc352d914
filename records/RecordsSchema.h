// SPDX-License-Identifier: MIT
// The records' SQL, the same for an SQLite file and a PostgreSQL server: tables, versions, upgrades.
#pragma once

#include <iterator>

// The tables every store keeps, in SQL both SQLite and PostgreSQL take, so that a file and a
// server hold the same rows; and the one sequence of schema versions both stores go through.
namespace quillmar::records_schema {

// A version is the same schema in both stores.
inline constexpr int SchemaVersion = 3;

// Every number ever taken, with or without a board: its primary key refuses a number twice,
// whatever happened to a counter.
inline constexpr const char* SerialNumbersTable = R"(serial_numbers (
  number   BIGINT PRIMARY KEY,
  taken_at TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL))";

// A row per board.
inline constexpr const char* UnitsTable = R"(units (
  id TEXT PRIMARY KEY,
  started_at TEXT NOT NULL, finished_at TEXT NOT NULL,
  station TEXT NOT NULL, port TEXT NOT NULL, usb_serial TEXT, vid_pid TEXT,
  flash_file TEXT, flash_sha256 TEXT, eeprom_file TEXT, eeprom_sha256 TEXT,
  serial_number BIGINT, result TEXT NOT NULL CHECK (result IN ('pass','fail')),
  error TEXT, attempts INTEGER NOT NULL, duration_ms BIGINT NOT NULL, tool_version TEXT NOT NULL,
  job_name TEXT, job_sha256 TEXT))";

inline constexpr const char* UnitColumns =
    "id, started_at, finished_at, station, port, usb_serial, vid_pid, flash_file, flash_sha256, "
    "eeprom_file, eeprom_sha256, serial_number, result, error, attempts, duration_ms, tool_version, "
    "job_name, job_sha256";

// The columns upgrades have added since the first version, as UnitColumns names them.
inline constexpr const char* LaterUnitColumns = "job_name, job_sha256";

// Version 3: the job each board was programmed from, NULL for a board of
// options alone (and for every board recorded before).
inline constexpr const char* AddJobColumns =
    "ALTER TABLE units ADD COLUMN job_name TEXT; ALTER TABLE units ADD COLUMN job_sha256 TEXT";

// The tables a store of every version has beside quillmar_schema; one missing is not
// made up, the store is refused.
inline constexpr const char* Tables[] = {"units", "serial_numbers"};

// Brings a store at version `from` to `from + 1`, inside the transaction that opens it. Each
// store has its own SQL for the same change; a new version is one more row.
struct Upgrade {
    int from;
    const char* sqlite;
    const char* postgres;
};

inline constexpr Upgrade Upgrades[] = {
    // 2: a server keeps every number it gives, as a file always has; the numbers its boards
    // hold are the first, and every role that records boards may keep them. The version
    // is readable by every role, so that no station misses an upgrade.
    {1, "",
     R"(CREATE TABLE serial_numbers (
  number   BIGINT PRIMARY KEY,
  taken_at TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL);
INSERT INTO serial_numbers (number, taken_at, station, port)
  SELECT serial_number, min(started_at), min(station), min(port) FROM units
  WHERE serial_number IS NOT NULL GROUP BY serial_number;
DO $$DECLARE r text; BEGIN
  FOR r IN SELECT DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE a.grantee::regrole::text END
           FROM pg_class c, aclexplode(c.relacl) a
           WHERE c.oid = 'units'::regclass AND a.privilege_type = 'INSERT' LOOP
    EXECUTE 'GRANT INSERT ON serial_numbers TO ' || r;
  END LOOP;
END$$;
GRANT SELECT ON quillmar_schema TO PUBLIC;)"},
    // 3: the job each board was programmed from.
    {2, AddJobColumns, AddJobColumns},
};
static_assert(std::size(Upgrades) == SchemaVersion - 1, "one upgrade to each version after the first");

}  // namespace quillmar::records_schema
