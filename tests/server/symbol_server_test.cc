#include <gtest/gtest.h>

#include "server/test_watch_server.h"

namespace oxqel::test {
namespace {

TEST(SymbolServerTest, IndexGroupOutsideTheServedOnesIsNotSupported) {
    TestWatchServer server;
    EXPECT_EQ(server.Read(0x4020, 0, 4).result, kQelErrServiceNotSupported);
    EXPECT_EQ(server.Write(0x4020, 0, {1, 2}), kQelErrServiceNotSupported);
    EXPECT_EQ(server.ReadWrite(0x4020, 0, 4, {1}).result, kQelErrServiceNotSupported);
}

TEST(SymbolServerTest, NoTableAfterConstruction) {
    TestWatchServer server;
    EXPECT_EQ(server.SymbolsAvailable(), 0);
    EXPECT_EQ(server.symbolVersion, 0);
    EXPECT_EQ(server.minWatchSize, 4096u);
}

}  // namespace
}  // namespace oxqel::test
