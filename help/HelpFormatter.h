// SPDX-License-Identifier: MIT
// The --help formatter that lays options out as a man page reads them.
#pragma once

#include <CLI/CLI.hpp>

namespace quillmar {

// --help laid out as a man page reads it, since help2man makes the pages
// from it: "-t, --timeout MS", without the checks CLI11 appends to a value's
// name ("MS:POSITIVE") or its "=default"; the default and any requirement in
// words after the description; an option group as a heading of its own.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override;
    std::string make_option_opts(const CLI::Option* option) const override;
    std::string make_option_desc(const CLI::Option* option) const override;
    std::string make_expanded(const CLI::App* sub) const override;
};

// Before any option group is added: each group takes its parent's formatter.
void UseHelpFormatter(CLI::App& app);

}  // namespace quillmar
