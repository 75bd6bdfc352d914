// SPDX-License-Identifier: MIT
// The records file in a build without SQLite: refused, saying why.
#include "Records.h"

// A build made without SQLite (see QUILLMAR_SQLITE): every file is refused, saying why.
namespace quillmar {

std::unique_ptr<RecordsFile> OpenRecordsFile(const std::string& path, const std::string&, std::string& why)
{
    why = path + ": records files are not built into this program";
    return nullptr;
}

bool RecordsFilesBuiltIn()
{
    return false;
}

}  // namespace quillmar
