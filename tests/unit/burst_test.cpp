// SPDX-License-Identifier: MIT
#include "capture/burst.h"

#include <gtest/gtest.h>

namespace {

TEST(CollectBurst, ALineThatNeverPausesEndsAtTheBound)
{
    // Every read finds another hundred characters, and more always waits.
    int reads = 0;
    auto piece = [](int n) { return QString(100, QChar(u'a' + n % 26)); };
    QString burst;
    capture::collectBurst(
        {
            .pump = [] {},
            .stopped = [] { return false; },
            .input = [&] { return piece(reads++); },
            .moreWaiting = [] { return true; },
        },
        4096, burst);
    // It comes back with the bound reached, holding everything it took, in order.
    EXPECT_GE(burst.size(), 4096);
    EXPECT_LT(burst.size(), 4096 + 100);
    QString taken;
    for (int n = 0; n < reads; ++n)
        taken += piece(n);
    EXPECT_EQ(burst, taken);
}

TEST(CollectBurst, StopsWhenThePortClosesDuringThePump)
{
    bool closed = false;
    QString burst;
    capture::collectBurst(
        {
            .pump = [&] { closed = true; },
            .stopped = [&] { return closed; },
            .input = [] { return QStringLiteral("lost"); },
            .moreWaiting = [] { return true; },
        },
        4096, burst);
    EXPECT_TRUE(burst.isEmpty());
}

} // namespace
