/*
 * Sends two records through plait::log and checks what a capturing sink on the application's Log
 * receives: the subsystem "Plait", the engine's category and the matching level.
 */
#include "sync/engine/PlaitLogBridge.h"

#include <gtest/gtest.h>

#include "plait/log.h"
#include "platform/Log.h"

namespace inkslate {
namespace {

TEST(PlaitLogBridge, EngineRecordsReachTheApplicationLogWithTheirCategoryAndLevel) {
    auto capture = std::make_shared<CapturingLogSink>();
    auto previousSink = Log::setSink(capture);
    // Swapping in an empty sink hands back the one installed before, which the end of the test
    // restores.
    auto previousPlaitSink = plait::setLogSink({});
    forwardPlaitLogToLog();

    plait::log("Document", plait::LogLevel::error, "Unable to read the counter");
    plait::log("PlaitEncoder", plait::LogLevel::debug, "Establishing Keyed Encoding Container");

    const auto records = capture->records();
    // A wrong count ends the test here, since the checks below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "Plait");
    EXPECT_EQ(records[0].category, "Document");
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message, "Unable to read the counter");
    EXPECT_EQ(records[1].category, "PlaitEncoder");
    EXPECT_EQ(records[1].level, LogLevel::Debug);

    plait::setLogSink(previousPlaitSink);
    Log::setSink(previousSink);
}

}  // namespace
}  // namespace inkslate
