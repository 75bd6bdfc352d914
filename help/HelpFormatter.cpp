// SPDX-License-Identifier: MIT
// The --help layout help2man reads: option names, values, defaults in words, group headings.
#include "HelpFormatter.h"

#include <memory>

namespace quillmar {

namespace {

std::string Names(const std::set<CLI::Option*>& options)
{
    std::string text;
    for (const CLI::Option* option : options) text += (text.empty() ? "" : ", ") + option->get_name();
    return text;
}

}  // namespace

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const
{
    // Copied rather than inserted into: GCC 12 at -O3 warns about insert's memmove.
    std::string names;
    for (char c : CLI::Formatter::make_option_name(option, positional)) {
        names += c;
        if (c == ',') names += ' ';
    }
    return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const
{
    if (!option->get_option_text().empty()) return " " + option->get_option_text();
    if (option->get_type_size() == 0) return {};
    // CLI11 appends each check's description after a colon.
    std::string value = option->get_type_name();
    value = value.substr(0, value.find(':'));
    std::string text = value.empty() ? "" : " " + value;
    // Several values after one name; an option given again for each says so itself.
    if (option->get_expected_max() == CLI::detail::expected_max_vector_size && option->get_delimiter() == '\0'
        && option->get_allow_extra_args())
        text += " ...";
    return text;
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const
{
    std::vector<std::string> notes;
    if (!option->get_default_str().empty()) notes.push_back("default: " + option->get_default_str());
    if (option->get_required()) notes.push_back("required");
    if (!option->get_envname().empty()) notes.push_back("or the environment variable " + option->get_envname());
    if (!option->get_needs().empty()) notes.push_back("needs " + Names(option->get_needs()));
    if (!option->get_excludes().empty()) notes.push_back("not with " + Names(option->get_excludes()));

    std::string text = option->get_description();
    if (notes.empty()) return text;
    text += " (";
    for (std::size_t k = 0; k < notes.size(); ++k) text += (k ? "; " : "") + notes[k];
    return text + ")";
}

std::string HelpFormatter::make_expanded(const CLI::App* sub) const
{
    if (!sub->get_name().empty()) return CLI::Formatter::make_expanded(sub);
    // An option group: its name as a heading, its description, a blank line
    // so help2man does not take the first option for more of that text.
    std::string text = "\n" + sub->get_group() + ":\n";
    if (!sub->get_description().empty()) text += "  " + sub->get_description() + "\n\n";
    for (const CLI::Option* option : sub->get_options()) {
        const bool help = option == sub->get_help_ptr() || option == sub->get_help_all_ptr();
        if (option->nonpositional() && !option->get_group().empty() && !help) text += make_option(option, false);
    }
    return text;
}

void UseHelpFormatter(CLI::App& app)
{
    app.formatter(std::make_shared<HelpFormatter>());
}

}  // namespace quillmar
