// SPDX-License-Identifier: MIT
// A build without libpq: a server's URI is refused, still without its password.
#include "RecordsPostgres.h"

namespace quillmar::postgres_records {

bool Available()
{
    return false;
}

std::unique_ptr<Records> Open(const std::string& uri, const std::string&, std::string& why)
{
    why = "records " + WithoutPassword(uri) + ": this build has no PostgreSQL records; give an SQLite file";
    return nullptr;
}

}  // namespace quillmar::postgres_records
