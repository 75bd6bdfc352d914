// SPDX-License-Identifier: MIT
// The units table's SQL, the same for an SQLite file and a PostgreSQL server.
#pragma once

// The units table, a row per board, as every store keeps it, in SQL both SQLite and PostgreSQL take, so that a file
// and a server hold the same rows.
namespace quillmar::records_schema {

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

// Version 3: the job each unit was programmed from, NULL for a unit of
// options alone (and for every unit recorded before).
inline constexpr const char* AddJobColumns =
    "ALTER TABLE units ADD COLUMN job_name TEXT; ALTER TABLE units ADD COLUMN job_sha256 TEXT";

}  // namespace quillmar::records_schema
