// SPDX-License-Identifier: MIT
// A build without libpq: every PostgreSQL connection string is refused, still without its password.
#include "RecordsPostgres.h"

namespace quillmar::postgres_records {

bool Available()
{
    return false;
}

std::unique_ptr<Records> Open(const std::string& conninfo, const std::string&, std::string& why)
{
    why = "records " + WithoutPassword(conninfo) + ": PostgreSQL records are not in this build";
    return nullptr;
}

}  // namespace quillmar::postgres_records
