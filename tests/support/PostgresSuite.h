// SPDX-License-Identifier: MIT
// A test suite around one PostgreSQL server, each test with a state directory of its own.
#pragma once

#include "PostgresServer.h"
#include "TempFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillmar::test {

// One server for a suite's tests, and for each test a state directory of its own, where the
// stores it opens keep their spools. A suite that needs the server's settings of its own
// gives its own SetUpTestSuite.
class PostgresSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new PostgresServer; }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(server_->Error(), "");
        ASSERT_TRUE(server_->Start()) << server_->Error();
        setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    }

    static inline PostgresServer* server_ = nullptr;
    TempDir state;
};

}  // namespace quillmar::test
