// SPDX-License-Identifier: MIT
// What a connection string may show, and where a server's boards wait while it is away: in every
// build, so that even one without libpq never prints a password it was given.
#include "RecordsPostgres.h"
#include "run/Sha256.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quillmar::postgres_records {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

std::size_t SchemeLength(std::string_view s)
{
    for (auto scheme : kSchemes) {
        if (s.starts_with(scheme)) return scheme.size();
    }
    return 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// libpq decodes the keys of a URI's query too, so "pass%77ord" is the password.
std::string PercentDecoded(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string UriWithoutPassword(std::string_view uri)
{
    std::size_t p = SchemeLength(uri);
    std::string out(uri.substr(0, p));
    // As libpq reads it: user information ends at the first '@' met before any '/'.
    std::size_t stop = uri.find_first_of("@/", p);
    if (stop != std::string_view::npos && uri[stop] == '@') {
        std::string_view user = uri.substr(p, stop - p);
        user = user.substr(0, user.find(':'));
        if (!user.empty()) {
            out += user;
            out += '@';
        }
        p = stop + 1;
    }
    std::size_t query = uri.find('?', p);
    out += uri.substr(p, query == std::string_view::npos ? std::string_view::npos : query - p);
    if (query == std::string_view::npos) return out;
    std::string kept;
    for (std::size_t i = query + 1; i <= uri.size();) {
        std::size_t amp = std::min(uri.find('&', i), uri.size());
        std::string_view param = uri.substr(i, amp - i);
        if (!param.empty() && PercentDecoded(param.substr(0, param.find('='))) != "password") {
            if (!kept.empty()) kept += '&';
            kept += param;
        }
        i = amp + 1;
    }
    if (!kept.empty()) out += "?" + kept;
    return out;
}

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// key = value pairs, values bare or in single quotes with backslash escapes. What cannot be read
// as pairs is left out entirely, since its password cannot be told apart.
std::string KeywordsWithoutPassword(std::string_view s)
{
    std::string out;
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < s.size() && IsSpace(s[i])) ++i;
    };
    for (;;) {
        skipSpaces();
        if (i >= s.size()) return out;
        std::size_t pairStart = i;
        while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
        std::string_view key = s.substr(pairStart, i - pairStart);
        skipSpaces();
        if (i >= s.size() || s[i] != '=' || key.empty()) return out + (out.empty() ? "..." : " ...");
        ++i;
        skipSpaces();
        std::string value;
        if (i < s.size() && s[i] == '\'') {
            for (++i; i < s.size() && s[i] != '\''; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            if (i >= s.size()) return out + (out.empty() ? "..." : " ...");
            ++i;
        } else {
            for (; i < s.size() && !IsSpace(s[i]); ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
        }
        if (key == "password") continue;
        if (!out.empty()) out += ' ';
        // dbname may itself be a whole connection string, which libpq expands.
        if (key == "dbname" && (SchemeLength(value) > 0 || value.find('=') != std::string::npos)) {
            std::string inner;
            for (char c : WithoutPassword(value)) {
                if (c == '\'' || c == '\\') inner += '\\';
                inner += c;
            }
            out += "dbname='" + inner + "'";
        } else {
            out += s.substr(pairStart, i - pairStart);
        }
    }
}

std::string FileNamePart(const std::string& s)
{
    std::string out;
    for (char c : s) out += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return out.empty() ? "station" : out;
}

}  // namespace

bool IsUri(const std::string& where)
{
    return SchemeLength(where) > 0;
}

std::string WithoutPassword(const std::string& conninfo)
{
    return IsUri(conninfo) ? UriWithoutPassword(conninfo) : KeywordsWithoutPassword(conninfo);
}

std::string SpoolPath(const std::string& uri, const std::string& station)
{
    namespace fs = std::filesystem;
    fs::path state;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && fs::path(xdg).is_absolute()) {
        state = xdg;
    } else if (home && *home) {
        state = fs::path(home) / ".local" / "state";
    } else {
        return {};
    }
    // The password is no part of which database it is.
    std::string shown = WithoutPassword(uri);
    std::string name = "spool-" + FileNamePart(station) + "-" + Sha256Hex({shown.begin(), shown.end()}).substr(0, 12);
    return (state / "quillmar" / (name + ".sqlite")).string();
}

}  // namespace quillmar::postgres_records
