// SPDX-License-Identifier: MIT
// What a board's record is made of, on each platform's own sources.
#include "records/Records.h"
#include "run/Sha256.h"

#include <gtest/gtest.h>

#include <regex>

using namespace quillmar;

TEST(RecordParts, Sha256KnownVectors)
{
    // No input at all still has a digest, made from padding alone.
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes fill exactly 15,625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(Sha256Hex(std::vector<std::uint8_t>(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(RecordParts, TimestampsIdsAndTheStationName)
{
    EXPECT_TRUE(std::regex_match(UtcTimestampNow(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << UtcTimestampNow();
    const std::string id = NewRecordId();
    // regex_match takes the whole string: 32 lowercase hex digits, no dashes.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << id;
    EXPECT_NE(NewRecordId(), id);
    // The name differs by machine, so only its presence can be checked.
    EXPECT_FALSE(HostName().empty());
}
