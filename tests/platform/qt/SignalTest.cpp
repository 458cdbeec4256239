// Qt's keyword macros (emit, slots, signals) are defined first here: a signal must still
// compile and work below them.
#include <QObject>

#include "platform/Signal.h"

#include <gtest/gtest.h>

using namespace inkslate;

TEST(SignalUnderQtMacrosTest, ConnectsAndSends) {
    Signal<int> signal;
    int received = 0;
    Subscription subscription = signal.connect([&](int value) { received = value; });
    signal.send(7);
    EXPECT_EQ(received, 7);
}
