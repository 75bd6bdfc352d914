// SPDX-License-Identifier: MIT
// What --help says on Windows: its examples and the port names in its options, COM names.
#include "HelpFooter.h"

namespace quillmar {

// Supplies the same help wording as the Linux file, with COM names in place of device paths. The
// functions return string literals, so the pointers stay valid for the whole program and callers
// have nothing to free.
const char* HelpPortNames()
{
    return "COM1..COMn as the Device Manager shows them (COM3, COM10)";
}

const char* HelpPathPattern()
{
    return "path=COM*";
}

const char* HelpPortExample()
{
    return "COM3";
}

// Kept in step with the Linux examples by hand, so a new option shown there needs its line here.
// As there, the final newline lets HelpFooter's own one leave a blank line.
const char* HelpExamples()
{
    return "  quillmar-cli --list-ports\n"
           "  quillmar-cli doctor --port COM3\n"
           "  quillmar-cli --port COM3 --baud 38400 --flash firmware.hex --verify\n"
           "  quillmar-cli --port COM3 --baud 115200 --flash firmware.hex --eeprom settings.eep --verify\n"
           "  quillmar-cli --port COM3 --read-eeprom settings-backup.eep\n"
           "  quillmar-cli --port COM3 --flash firmware.hex --verify-only --json\n"
           "  quillmar-cli --ports-matching vid=0403,pid=6001 --flash firmware.hex --verify\n"
           "  quillmar-cli --station --ports-matching path=COM* --flash firmware.hex --eeprom settings.eep \\\n"
           "               --verify --records units.db --serial-start 1000 --serial-at 0x10\n"
           "  quillmar-cli job make line-a.qjob --flash firmware.hex --eeprom settings.eep --verify\n"
           "  quillmar-cli job check line-a.qjob\n"
           "  quillmar-cli --job line-a.qjob --port COM3\n";
}

}  // namespace quillmar
