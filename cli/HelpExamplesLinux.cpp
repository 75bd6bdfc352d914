// SPDX-License-Identifier: MIT
// What --help says on Linux: its examples with device paths and by-id names, and the port names in its options.
#include "HelpFooter.h"

namespace quillmar {

// Supplies the wording of --help that differs by system, here with device paths. HelpFooter puts
// the examples between its heading and the exit statuses; the Windows file defines the same four
// functions, so a program links one of the two, and a change to their signatures has to be made in
// both.
const char* HelpPortNames()
{
    return "COM1..COMn, or a device path such as /dev/ttyUSB0 or a /dev/serial/by-id/ name";
}

const char* HelpPathPattern()
{
    return "path=/dev/ttyUSB*";
}

const char* HelpPortExample()
{
    return "/dev/ttyUSB0";
}

// The last line needs its newline: HelpFooter adds one more to make the blank line before the exit
// statuses. The quotes around the by-id pattern keep the shell from expanding it.
const char* HelpExamples()
{
    return "  quillmar-cli --list-ports\n"
           "  quillmar-cli doctor --port /dev/ttyUSB0\n"
           "  quillmar-cli --port /dev/ttyUSB0 --baud 38400 --flash firmware.hex --verify\n"
           "  quillmar-cli --port /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 \\\n"
           "               --baud 115200 --flash firmware.hex --eeprom settings.eep --verify\n"
           "  quillmar-cli --port /dev/ttyUSB0 --read-eeprom settings-backup.eep\n"
           "  quillmar-cli --port /dev/ttyUSB0 --flash firmware.hex --verify-only --json\n"
           "  quillmar-cli --ports-matching vid=0403,pid=6001 --flash firmware.hex --verify\n"
           "  quillmar-cli --station --ports-matching 'path=/dev/serial/by-id/*FTDI*' --flash firmware.hex \\\n"
           "               --eeprom settings.eep --verify --records units.db --serial-start 1000 --serial-at 0x10\n"
           "  quillmar-cli job make line-a.qjob --flash firmware.hex --eeprom settings.eep --verify\n"
           "  quillmar-cli job check line-a.qjob\n"
           "  quillmar-cli --job line-a.qjob --port /dev/ttyUSB0\n";
}

}  // namespace quillmar
