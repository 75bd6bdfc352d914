// SPDX-License-Identifier: MIT
// The examples --help ends with on Windows: COM names.
#include "HelpFooter.h"

namespace quillmar {

const char* HelpExamples()
{
    return "  quillmar-cli --list-ports\n"
           "  quillmar-cli --port COM3 --baud 38400 --flash firmware.hex --verify\n"
           "  quillmar-cli --port COM3 --baud 115200 --flash firmware.hex --eeprom settings.eep --verify\n"
           "  quillmar-cli --port COM3 --read-eeprom settings-backup.eep\n"
           "  quillmar-cli --port COM3 --flash firmware.hex --verify-only --json\n"
           "  quillmar-cli --ports-matching vid=0403,pid=6001 --flash firmware.hex --verify\n"
           "  quillmar-cli --station --ports-matching path=COM* --flash firmware.hex --eeprom settings.eep \\\n"
           "               --verify --records units.db --serial-start 1000 --serial-at 0x10\n";
}

}  // namespace quillmar
