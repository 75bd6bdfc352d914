// SPDX-License-Identifier: MIT
// The records on a shared PostgreSQL server: connection strings, passwords left out, the spool, opening.
#pragma once

#include "Records.h"

#include <memory>
#include <string>

// The records on a PostgreSQL server that several stations share.
namespace quillmar::postgres_records {

// False in a build without libpq (the Windows one): a connection string is then refused.
bool Available();

// A postgresql:// or postgres:// URI, the scheme in any case.
bool IsUri(const std::string& where);

// What --records sends to the server rather than taking as a file: a URI, or what libpq
// reads as key=value pairs (a first key libpq knows, in any case; a blank string). Anything
// that passes for one is the server's, even where libpq will not read it: never a file.
bool IsConnectionString(const std::string& where);

// Whether it holds a password in any form: a URI's user information with a ':', a password,
// sslpassword or other secret key in any case, in the query or as a pair, or a value that is
// itself a connection string holding one.
bool HoldsPassword(const std::string& conninfo);

// As libpq takes it: a URI's scheme in lower case, which libpq matches only so.
std::string ForLibpq(const std::string& conninfo);

// A connection string, URI or key=value, as it may be shown: every password left out.
std::string WithoutPassword(const std::string& conninfo);

// Where boards wait while the server is away: ${XDG_STATE_HOME:-~/.local/state}/quillmar/, one
// file per station and database, beside a lock file that keeps it to one station.
std::string SpoolPath(const std::string& conninfo, const std::string& station);

// Connects, creates the schema when the database has none and the role may, brings an older
// one up to date, else checks it. nullptr, with the reason, when the server cannot be reached,
// the schema is not usable, or another station of the same name on this machine has the spool.
std::unique_ptr<Records> Open(const std::string& conninfo, const std::string& station, std::string& why);

}  // namespace quillmar::postgres_records
