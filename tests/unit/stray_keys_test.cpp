// SPDX-License-Identifier: MIT
// Keys of a scan that reach our own window: eaten there, counted up to the
// marker behind them, and handed back to the typing thread.
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/stray_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::StrayKeys;
using namespace std::chrono_literals;

constexpr std::uint32_t kWindow = 0x400001;
constexpr std::uint32_t kControl = 37; // carries no character
constexpr std::uint32_t kMarkerKey = 255; // types nothing in the layout

// What reaches our window, in the X server's order: 'p' a press, 'r' a
// release, 'c' the Control key pressed, 'M' the marker posted last, 'O' a
// marker posted before it, 'K' the marker key pressed (where no marker
// message can follow our keys), 'e' expect() (keys go out), 'P' post(),
// 'L' lingerUntil() a moment ahead, 'X' lingerUntil() a moment already past.
struct StrayCase {
    const char *name;
    bool attached;
    std::string events;
    std::vector<bool> eaten;       // per key event, in order
    std::optional<std::size_t> count; // eatenBefore() the last marker
};

class StrayKeyCount : public ::testing::TestWithParam<StrayCase> {};

TEST_P(StrayKeyCount, CountsTheCharactersBeforeTheMarker)
{
    const StrayCase &c = GetParam();
    std::vector<std::uint32_t> posted;
    StrayKeys stray([&](std::uint32_t window, std::uint32_t serial) {
        EXPECT_EQ(window, kWindow);
        posted.push_back(serial);
        return true;
    }, {kControl});
    stray.markWithKey(kMarkerKey);
    if (c.attached)
        stray.attach(kWindow);
    std::vector<bool> eaten;
    std::optional<std::uint32_t> last;
    for (const char e : c.events) {
        switch (e) {
        case 'e': stray.expect(); break;
        case 'P': last = stray.post(); break;
        case 'p': eaten.push_back(stray.eat(38, true)); break;
        case 'r': eaten.push_back(stray.eat(38, false)); break;
        case 'c': eaten.push_back(stray.eat(kControl, true)); break;
        case 'K': eaten.push_back(stray.eat(kMarkerKey, true)); break;
        case 'L': stray.lingerUntil(StrayKeys::Clock::now() + 1h); break;
        case 'X': stray.lingerUntil(StrayKeys::Clock::now() - 1ms); break;
        case 'M': stray.markerSeen(posted.back()); break;
        case 'O': stray.markerSeen(posted.front()); break;
        }
    }
    EXPECT_EQ(eaten, c.eaten);
    if (!c.count) {
        EXPECT_FALSE(last.has_value()) << "a marker was posted with nothing to count";
        return;
    }
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(stray.eatenBefore(*last, StrayKeys::Clock::now() + 1s, {}), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Events, StrayKeyCount,
    ::testing::Values(
        StrayCase{"NothingSentNothingEaten", true, "Pp", {false}, std::nullopt},
        StrayCase{"NoWindowToEatIn", false, "epP", {false}, std::nullopt},
        StrayCase{"KeysBeforeTheMarkerAreOurs", true, "eprprPM", {true, true, true, true}, 2},
        StrayCase{"ControlAndReleasesAreNoCharacters", true, "ecprrPM", {true, true, true, true}, 1},
        StrayCase{"TheUsersKeysAfterTheMarkerPass", true, "eprPMpr", {true, true, false, false}, 1},
        StrayCase{"KeysOnTheirWayBeforeTheMarker", true, "ePprM", {true, true}, 1},
        StrayCase{"AnOlderMarkerDoesNotClose", true, "ePePOprM", {true, true}, 1},
        StrayCase{"AMarkerKeyFollowsTheKeysBeforeIt", true, "ePprKpr", {true, true, true, false, false}, 1},
        StrayCase{"ALateMarkerKeyClosesNothing", true, "ePKepKpr", {true, true, true, true, true}, 0},
        StrayCase{"KeysStillOnTheirWayAreEatenForAWhile", true, "eLpr", {true, true}, std::nullopt},
        StrayCase{"AfterThatTheKeysAreTheUsers", true, "eXpr", {false, false}, std::nullopt},
        StrayCase{"WhatAWhileAteIsNotCountedLater", true, "eLpreprPM", {true, true, true, true}, 1}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(StrayKeyMarker, AMarkerNeverSeenEndsTheWaitAtTheDeadlineOrAStop)
{
    StrayKeys stray([](std::uint32_t, std::uint32_t) { return true; });
    stray.attach(kWindow);
    stray.expect();
    const auto serial = stray.post();
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(stray.eatenBefore(*serial, StrayKeys::Clock::now() + 30ms, {}), std::nullopt);
    EXPECT_EQ(stray.eatenBefore(*serial, StrayKeys::Clock::now() + 10s, [] { return true; }), std::nullopt);
}

// The typing thread's side: a batch goes out, the focus turns out to be
// ours, and the wait comes back with the keys our window ate.
class OursForAWhile final : public platform::Keyboard {
public:
    QString name() const override { return QStringLiteral("ours-for-a-while"); }
    std::vector<std::size_t> returned;

    OursForAWhile()
    {
        watchStrayKeys([this](std::uint32_t, std::uint32_t serial) {
            // The GUI: three keys of the second batch reached our window
            // before the first marker.
            for (int i = 0; serial == 1 && i < 3; ++i)
                strayKeys()->eat(38, true);
            strayKeys()->markerSeen(serial);
            return true;
        }, {});
        strayKeys()->attach(kWindow);
    }

protected:
    void type(std::span<const core::KeyStroke> strokes) override
    {
        int asks = 0;
        const platform::FocusView view{[&] {
            // Elsewhere for the first batch, ours twice, then elsewhere.
            const int i = asks++;
            return i == 1 || i == 2 ? platform::FocusOwner::Ours : platform::FocusOwner::Elsewhere;
        }};
        for (std::size_t i = 0; i < strokes.size(); i += 4) {
            if (!proceedBatch(view))
                return;
            returned.push_back(takeStrayKeys());
        }
        returned.push_back(recallStrayKeys());
    }
};

TEST(StrayKeyMarker, TheWaitForTheFocusHandsBackWhatOurWindowAte)
{
    OursForAWhile kb;
    kb.send(QStringLiteral("12345678"));
    // The first batch went out freely; the second found our window focused
    // and got back the three keys it ate; the burst's end found nothing more.
    EXPECT_EQ(kb.returned, (std::vector<std::size_t>{0, 3, 0}));
}

} // namespace
