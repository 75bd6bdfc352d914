// SPDX-License-Identifier: MIT
// What a connection string is, what it may show, and where a server's boards wait while it is
// away: in every build, so that even one without libpq knows one and never prints its password.
#include "RecordsPostgres.h"
#include "run/Sha256.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quillmar::postgres_records {
namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

// Every keyword a libpq of versions 15 to 18 takes in a connection string, so that a build
// without libpq knows one too (tests compare it with the libpq at hand).
constexpr std::string_view kKeywords =
    " application_name channel_binding client_encoding connect_timeout dbname fallback_application_name"
    " gssdelegation gssencmode gsslib host hostaddr keepalives keepalives_count keepalives_idle"
    " keepalives_interval krbsrvname load_balance_hosts max_protocol_version min_protocol_version"
    " oauth_ca_file oauth_client_id oauth_client_secret oauth_issuer oauth_scope options passfile password"
    " port replication require_auth requirepeer requiressl scram_client_key scram_server_key service"
    " ssl_max_protocol_version ssl_min_protocol_version sslcert sslcertmode sslcompression sslcrl sslcrldir"
    " sslkey sslmode sslnegotiation sslpassword sslrootcert sslsni target_session_attrs tcp_user_timeout tty"
    " user ";

// Keys whose values let anyone who reads them in: never taken, never shown.
constexpr std::string_view kSecrets[] = {"password", "sslpassword", "oauth_client_secret", "scram_client_key",
                                         "scram_server_key"};

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool IsSecret(std::string_view key)
{
    const std::string lower = Lower(key);
    return std::find(std::begin(kSecrets), std::end(kSecrets), lower) != std::end(kSecrets);
}

// libpq matches the scheme as written in lower case; here any case is one.
std::size_t SchemeLength(std::string_view s)
{
    for (auto scheme : kSchemes) {
        if (s.size() >= scheme.size() && Lower(s.substr(0, scheme.size())) == scheme) return scheme.size();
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

bool IsSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A URI's parts as far as a password may be in them. The user information is taken to end at
// the last '@' before the query, not libpq's first: a password with an '@', a ':' or a '/' in
// it, written as typed, is still all of it.
struct UriParts {
    std::string_view scheme, user, rest, query;
    bool password = false;  // the user information holds one
};

UriParts SplitUri(std::string_view uri)
{
    UriParts parts;
    const std::size_t start = SchemeLength(uri);
    parts.scheme = uri.substr(0, start);
    const std::size_t query = uri.find('?', start);
    const std::string_view before = uri.substr(start, query == std::string_view::npos ? uri.npos : query - start);
    if (query != std::string_view::npos) parts.query = uri.substr(query + 1);
    const std::size_t at = before.rfind('@');
    if (at == std::string_view::npos) {
        parts.rest = before;
        return parts;
    }
    const std::string_view info = before.substr(0, at);
    parts.password = info.find(':') != std::string_view::npos;
    parts.user = info.substr(0, info.find(':'));
    parts.rest = before.substr(at + 1);
    return parts;
}

// One pair of a URI's query: its key and value, decoded.
template <typename Each>
void EachParameter(std::string_view query, Each each)
{
    for (std::size_t i = 0; i <= query.size();) {
        const std::size_t amp = std::min(query.find('&', i), query.size());
        const std::string_view param = query.substr(i, amp - i);
        const std::size_t equals = param.find('=');
        if (!param.empty())
            each(param, PercentDecoded(param.substr(0, equals)),
                 equals == std::string_view::npos ? std::string() : PercentDecoded(param.substr(equals + 1)));
        i = amp + 1;
    }
}

// key = value pairs, values bare or in single quotes with backslash escapes, as libpq reads
// them. `each` gets every pair read (its text, key, value, and whether its quote was closed);
// the return is whether all of the string could be read as pairs.
template <typename Each>
bool EachPair(std::string_view s, Each each)
{
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < s.size() && IsSpace(s[i])) ++i;
    };
    for (;;) {
        skipSpaces();
        if (i >= s.size()) return true;
        const std::size_t pairStart = i;
        while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
        const std::string_view key = s.substr(pairStart, i - pairStart);
        skipSpaces();
        if (i >= s.size() || s[i] != '=' || key.empty()) return false;
        ++i;
        skipSpaces();
        std::string value;
        bool closed = true;
        if (i < s.size() && s[i] == '\'') {
            for (++i; i < s.size() && s[i] != '\''; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
            closed = i < s.size();
            if (closed) ++i;
        } else {
            for (; i < s.size() && !IsSpace(s[i]); ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i];
            }
        }
        // A value left open still names its key, which may be a secret one.
        each(s.substr(pairStart, i - pairStart), key, value, closed);
        if (!closed) return false;
    }
}

std::string UriWithoutPassword(std::string_view uri)
{
    const UriParts parts = SplitUri(uri);
    std::string out(parts.scheme);
    if (!parts.user.empty()) {
        out += parts.user;
        out += '@';
    }
    out += parts.rest;
    std::string kept;
    EachParameter(parts.query, [&](std::string_view param, const std::string& key, const std::string& value) {
        if (IsSecret(key) || HoldsPassword(value)) return;
        kept += (kept.empty() ? "" : "&") + std::string(param);
    });
    if (!kept.empty()) out += "?" + kept;
    return out;
}

// What cannot be read as pairs is left out entirely, since its password cannot be told apart.
std::string KeywordsWithoutPassword(std::string_view s)
{
    std::string out;
    const bool whole =
        EachPair(s, [&](std::string_view pair, std::string_view key, const std::string& value, bool closed) {
            if (!closed || IsSecret(key)) return;
            if (!out.empty()) out += ' ';
            // dbname may itself be a whole connection string, which libpq expands.
            if (IsConnectionString(value)) {
                std::string inner;
                for (char c : WithoutPassword(value)) {
                    if (c == '\'' || c == '\\') inner += '\\';
                    inner += c;
                }
                out += std::string(key) + "='" + inner + "'";
            } else {
                out += pair;
            }
        });
    if (whole) return out;
    return out + (out.empty() ? "..." : " ...");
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

bool IsConnectionString(const std::string& where)
{
    if (IsUri(where)) return true;
    // libpq takes a blank string for its defaults (PGHOST, PGDATABASE and the rest).
    if (std::all_of(where.begin(), where.end(), IsSpace)) return true;
    std::size_t i = 0;
    while (i < where.size() && IsSpace(where[i])) ++i;
    std::size_t end = i;
    while (end < where.size() && where[end] != '=' && !IsSpace(where[end])) ++end;
    const std::string key = Lower(std::string_view(where).substr(i, end - i));
    while (end < where.size() && IsSpace(where[end])) ++end;
    return end < where.size() && where[end] == '=' && !key.empty()
        && kKeywords.find(" " + key + " ") != std::string_view::npos;
}

bool HoldsPassword(const std::string& conninfo)
{
    if (IsUri(conninfo)) {
        const UriParts parts = SplitUri(conninfo);
        bool found = parts.password;
        EachParameter(parts.query, [&](std::string_view, const std::string& key, const std::string& value) {
            found = found || IsSecret(key) || HoldsPassword(value);
        });
        return found;
    }
    if (!IsConnectionString(conninfo)) return false;
    bool found = false;
    EachPair(conninfo, [&](std::string_view, std::string_view key, const std::string& value, bool) {
        found = found || IsSecret(key) || (IsConnectionString(value) && HoldsPassword(value));
    });
    return found;
}

std::string ForLibpq(const std::string& conninfo)
{
    const std::size_t scheme = SchemeLength(conninfo);
    return Lower(std::string_view(conninfo).substr(0, scheme)) + conninfo.substr(scheme);
}

std::string WithoutPassword(const std::string& conninfo)
{
    return IsUri(conninfo) ? UriWithoutPassword(conninfo) : KeywordsWithoutPassword(conninfo);
}

std::string SpoolPath(const std::string& conninfo, const std::string& station)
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
    // The password is no part of which database it is, nor the scheme's case.
    std::string shown = WithoutPassword(ForLibpq(conninfo));
    std::string name = "spool-" + FileNamePart(station) + "-" + Sha256Hex({shown.begin(), shown.end()}).substr(0, 12);
    return (state / "quillmar" / (name + ".sqlite")).string();
}

}  // namespace quillmar::postgres_records
