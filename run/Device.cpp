// SPDX-License-Identifier: MIT
// The bootloader's command sequences, byte by byte, each reply awaited where the device gives one.
#include "Device.h"

namespace quillmar::device {

namespace {

// → x ⇠
LinkStatus Command(Link& link, std::uint8_t command)
{
    if (LinkStatus s = link.SendByte(command); s != LinkStatus::Ok) return s;
    return link.AwaitReply().status;
}

ReadResult BeginRead(Link& link, std::uint8_t selector)
{
    if (LinkStatus s = Command(link, Read); s != LinkStatus::Ok) return {s, 0};
    if (LinkStatus s = link.SendByte(selector); s != LinkStatus::Ok) return {s, 0};
    return link.AwaitReply();
}

}  // namespace

LinkStatus Greet(Link& link)
{
    // Bytes already waiting (line noise, a reset's babble) are no answer:
    // taken for the reply to b, they would put every later reply one
    // command out of step.
    link.DiscardQueued();
    for (std::uint8_t command : {GreetFirst, GreetSecond, GreetThird}) {
        if (LinkStatus s = Command(link, command); s != LinkStatus::Ok) return s;
    }
    return LinkStatus::Ok;
}

LinkStatus BeginFlashWrite(Link& link, std::uint16_t size)
{
    // The erase is answered twice: once on receipt, once when it is done.
    // A short erase can bring both in one read (a USB adapter batches what
    // arrives within its latency timer); waiting again would then wait for
    // a reply that has already come.
    if (LinkStatus s = link.SendByte(Erase); s != LinkStatus::Ok) return s;
    ReadResult first = link.AwaitReply();
    if (first.status != LinkStatus::Ok) return first.status;
    if (first.count < 2) {
        if (LinkStatus s = link.AwaitReply().status; s != LinkStatus::Ok) return s;
    }
    if (LinkStatus s = Command(link, Write); s != LinkStatus::Ok) return s;
    if (LinkStatus s = Command(link, SelectFlash); s != LinkStatus::Ok) return s;
    if (LinkStatus s = link.SendByte(static_cast<std::uint8_t>(size >> 8)); s != LinkStatus::Ok) return s;
    return link.SendByte(static_cast<std::uint8_t>(size & 0xFF));
}

LinkStatus WriteFlashByte(Link& link, std::uint8_t data)
{
    return Command(link, data);
}

ReadResult BeginFlashRead(Link& link)
{
    return BeginRead(link, SelectFlash);
}

LinkStatus BeginEepromWrite(Link& link)
{
    if (LinkStatus s = Command(link, Write); s != LinkStatus::Ok) return s;
    return Command(link, SelectEeprom);
}

LinkStatus WriteEepromByte(Link& link, std::uint8_t data)
{
    return link.SendByte(data);
}

LinkStatus EndEepromWrite(Link& link)
{
    return link.AwaitReply().status;
}

ReadResult BeginEepromRead(Link& link)
{
    return BeginRead(link, SelectEeprom);
}

LinkStatus EndRun(Link& link)
{
    return Command(link, End);
}

}  // namespace quillmar::device
