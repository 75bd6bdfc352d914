// SPDX-License-Identifier: MIT
// Opening the records --records names, and the UTC timestamps they keep.
#include "Records.h"
#include "RecordsPostgres.h"

#include <chrono>
#include <cstdio>

namespace quillmar {

std::unique_ptr<Records> OpenRecords(const std::string& where, const std::string& station, std::string& why)
{
    if (postgres_records::IsUri(where)) return postgres_records::Open(where, station, why);
    return OpenRecordsFile(where, station, why);
}

std::string UtcTimestampNow()
{
    using namespace std::chrono;
    // The clock is read once and both date and time come from that value, so a run across midnight
    // cannot pair one day's date with another's time. Cutting to milliseconds here also makes the
    // subseconds below count milliseconds.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    // Zero-padded fixed widths make timestamps with four-digit years sort as text in time order;
    // such a one takes 24 characters.
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace quillmar
