// SPDX-License-Identifier: MIT
// The records on a shared PostgreSQL server: URIs, passwords left out, the spool, opening.
#pragma once

#include "Records.h"

#include <memory>
#include <string>

// The records on a PostgreSQL server that several stations share.
namespace quillmar::postgres_records {

inline constexpr int SchemaVersion = 3;

// False in a build without libpq (the Windows one): such a URI is then refused.
bool Available();

// A postgresql:// or postgres:// URI: what --records sends to the server.
bool IsUri(const std::string& where);

// A connection string, URI or key=value, as it may be shown: the password left out.
std::string WithoutPassword(const std::string& conninfo);

// Where boards wait while the server is away: ${XDG_STATE_HOME:-~/.local/state}/quillmar/, one
// file per station and database.
std::string SpoolPath(const std::string& uri, const std::string& station);

// Connects, creates the schema when it is missing and the role may, else checks it. nullptr, with
// the reason, when the server cannot be reached or the schema is not usable.
std::unique_ptr<Records> Open(const std::string& uri, const std::string& station, std::string& why);

}  // namespace quillmar::postgres_records
