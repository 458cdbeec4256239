/*
 * Pins the text form of Uuid and the connection rules of Signal. The Uuid tests go through parse
 * and string in both directions, so value and text check each other. The Signal tests keep
 * Subscription objects, whose reset() ends a connection, and watch what the slots write into local
 * variables.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/Signal.h"
#include "platform/Uuid.h"

namespace inkslate {
namespace {

TEST(UuidTest, ParsesEitherCaseAndWritesUpperCase) {
    auto lower = Uuid::parse("0a1b2c3d-4e5f-6789-abcd-ef0123456789");
    auto upper = Uuid::parse("0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->string(), "0A1B2C3D-4E5F-6789-ABCD-EF0123456789");
}

TEST(UuidTest, RejectsMalformedText) {
    // The last three cases keep the proper length of 36, so a check of the length alone would let
    // them through.
    for (const char* text : {"", "0A1B2C3D4E5F6789ABCDEF0123456789", "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}",
                             "0A1B2C3D-4E5F-6789-ABCD-EF012345678G", "0A1B2C3D-4E5F-6789-ABCD_EF0123456789",
                             " 0A1B2C3D-4E5F-6789-ABCD-EF012345678"}) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(UuidTest, RandomIdsAreVersion4AndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 100; ++i) {
        Uuid id = Uuid::random();
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), where the version
        // stands.
        EXPECT_EQ(id.string()[14], '4');
        EXPECT_EQ(Uuid::parse(id.string()), id);
        seen.insert(id);
    }
    // The set drops duplicates, so one repeated id would leave 99.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SignalTest, CallsSlotsInOrderUntilDisconnected) {
    Signal<int> signal;
    std::vector<std::string> calls;
    Subscription a = signal.connect([&](int v) { calls.push_back("a" + std::to_string(v)); });
    Subscription b = signal.connect([&](int v) { calls.push_back("b" + std::to_string(v)); });
    signal.send(1);
    a.reset();
    signal.send(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "b1", "b2"}));
}

TEST(SignalTest, SlotDisconnectedDuringSendIsNotCalled) {
    Signal<> signal;
    int laterCalls = 0;
    Subscription later;
    // Slots run in the order they were connected, so this one runs while later, connected next, is
    // still waiting for its turn in the same send.
    Subscription first = signal.connect([&] { later.reset(); });
    later = signal.connect([&] { ++laterCalls; });
    signal.send();
    EXPECT_EQ(laterCalls, 0);
}

TEST(SignalTest, SubscriptionMayOutliveSignal) {
    Subscription subscription;
    {
        Signal<> signal;
        subscription = signal.connect([] {});
    }
    // The signal is already destroyed here, so reset() has to cope without it.
    subscription.reset();
}

}  // namespace
}  // namespace inkslate
