// SPDX-License-Identifier: MIT
// The SQLite store's schema versions and upgrades, and opening a file with a given set of them.
#pragma once

#include "Records.h"

#include <span>

// The SQLite store's schema versions, apart so that an upgrade can be tried on a real file.
namespace quillmar::sqlite_records {

inline constexpr int SchemaVersion = 3;

// Brings a file at version `from` to `from + 1`, inside the transaction that opens it.
struct Upgrade {
    int from;
    const char* sql;
};

// The upgrades this build knows, each from the version before.
std::span<const Upgrade> Upgrades();

std::unique_ptr<RecordsFile> Open(const std::string& path, const std::string& station, int latest,
                                  std::span<const Upgrade> upgrades, std::string& why);

}  // namespace quillmar::sqlite_records
