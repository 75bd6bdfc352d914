// SPDX-License-Identifier: MIT
// The window's layout table and its listed rates as JSON, for the page's layout test.
// The same table the window's own tests check, so the two cannot drift apart.
#include "serial/BaudRates.h"
#include "tests/support/FormLayout.h"

#include <cstdio>

int main()
{
    std::printf("{\"rows\": [");
    const char* separator = "";
    for (const auto& row : quillmar::test::FormLayout) {
        std::printf(
            "%s\n{\"name\":\"%s\",\"kind\":\"%s\",\"left\":%d,\"top\":%d,\"width\":%d,\"height\":%d,"
            "\"text\":\"%s\",\"tab\":%d,\"showsText\":%s}",
            separator, row.name, row.kind, row.left, row.top, row.width, row.height, row.text, row.tab,
            quillmar::test::ShowsAText(row) ? "true" : "false");
        separator = ",";
    }
    std::printf("\n], \"listedRates\": [");
    separator = "";
    for (const auto& offered : quillmar::OfferedRates) {
        if (!offered.listed) continue;
        std::printf("%s%ld", separator, offered.rate);
        separator = ", ";
    }
    std::printf("], \"defaultRate\": %ld}\n", quillmar::DefaultBaudRate);
    return 0;
}
