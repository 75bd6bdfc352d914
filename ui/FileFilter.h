// SPDX-License-Identifier: MIT
// File-open filters in the window's form, as Qt name filters.
#pragma once

#include <QStringList>

#include <string>

namespace quillmar {

// A file-open filter in the form "description | pattern; pattern | ..."
// as Qt name filters, one entry per description: "description (pattern pattern)".
QStringList NameFiltersFor(const std::string& filter);

}  // namespace quillmar
