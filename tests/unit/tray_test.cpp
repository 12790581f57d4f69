// SPDX-License-Identifier: MIT
#include "platform/desktop/notification_area.h"
#include "platform/desktop/qt_notification_area.h"
#include "window/tray_icon.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// notificationNumber turns the x of a mouse-move message back into a number. With scale mode 1 it
// divides by tpp, so 7725 (515 × 15) gives 515. In tray::ScaleModePixels x is the number itself,
// so 517 gives 517. Halves round to even: 112.5 / 15 = 7.5 gives 8, and 6.5 gives 6. Results
// beyond the int32 range give nullopt, such as 1e12 / 15 or a pixel x of 3e9, but exactly
// -2147483648 is kept.
TEST(TrayNotification, NumberRecoveredFromTheMouseMoveX)
{
    const struct {
        double x;
        int scaleMode;
        double tpp;
        std::optional<std::int32_t> number;
    } cases[] = {
        {515.0 * 15, 1, 15, 515}, {517.0 * 15, 1, 15, 517}, {515.0 * 12, 1, 12, 515},
        {517.0, tray::ScaleModePixels, 15, 517},
        {7.5 * 15, 1, 15, 8}, {6.5 * 15, 1, 15, 6},  // half to even
        {1e12, 1, 15, std::nullopt}, {3e9, tray::ScaleModePixels, 15, std::nullopt},
        {-2147483648.0, tray::ScaleModePixels, 15, -2147483647 - 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tray::notificationNumber(c.x, c.scaleMode, c.tpp), c.number) << c.x;
    }
    EXPECT_EQ(tray::notificationNumber(std::nan(""), 1, 15), std::nullopt);
}

// The tip the user sees is the title, cut to what the record holds.
TEST(TrayIconRecord, TipIsTheTitleCutToTheField)
{
    // filledRecord is given this widget as its owner. The cases show that a tip keeps at most 63
    // characters: 80 are cut to 63, and an empty title gives an empty tip.
    QWidget owner;
    const struct {
        QString title;
        QString shown;
    } cases[] = {
        {QStringLiteral("Scanferry 0.01"), QStringLiteral("Scanferry 0.01")},
        {QString(63, u'x'), QString(63, u'x')},
        {QString(80, u'x'), QString(63, u'x')},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tray::tipText(tray::filledRecord(&owner, QIcon(), c.title).szTip), c.shown) << c.title.size();
}

} // namespace
