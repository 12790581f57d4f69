// SPDX-License-Identifier: MIT
// The hold decided before each batch of keys by where the focus is.
#include "platform/keyboard/keyboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::FocusOwner;

// Types one key per batch, asking a scripted focus (its last answer
// repeats) before each, and records what the check did.
class ScriptedKeyboard final : public platform::Keyboard {
public:
    explicit ScriptedKeyboard(std::vector<FocusOwner> script) : m_script(std::move(script)) {}
    QString name() const override { return QStringLiteral("scripted"); }

    std::atomic<int> asks{0};
    int releases = 0;
    int keys = 0;
    std::vector<bool> resumed; // per key: the hold was lifted just before it

protected:
    void type(std::span<const core::KeyStroke> strokes) override
    {
        const platform::FocusView view{[this] {
                                           const auto i = std::min<std::size_t>(asks++, m_script.size() - 1);
                                           return m_script[i];
                                       },
                                       [this] { ++releases; }};
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (!proceedBatch(view))
                return;
            resumed.push_back(resumedAfterHold());
            ++keys;
        }
    }

private:
    std::vector<FocusOwner> m_script;
};

struct HoldCase {
    const char *name;
    bool guiHoldJustLifted; // the GUI said our window had the focus, then not
    std::vector<FocusOwner> script;
    int asks;     // before the first key goes out
    bool resumed; // the first key is told to read its state again
};

class FocusHold : public ::testing::TestWithParam<HoldCase> {};

TEST_P(FocusHold, TheFirstKeyWaitsForTheFocusToLeaveUs)
{
    const HoldCase &c = GetParam();
    ScriptedKeyboard kb(c.script);
    if (c.guiHoldJustLifted) {
        kb.setHeld(true);
        kb.setHeld(false);
    }
    kb.send(QStringLiteral("ab"));
    EXPECT_EQ(kb.keys, 2);
    EXPECT_EQ(kb.asks, c.asks + 1); // and once more for the second key
    EXPECT_EQ(kb.releases, c.asks - 1) << "the server must be let go before every wait";
    ASSERT_EQ(kb.resumed.size(), 2u);
    EXPECT_EQ(kb.resumed[0], c.resumed);
    EXPECT_FALSE(kb.resumed[1]);
}

using F = FocusOwner;
INSTANTIATE_TEST_SUITE_P(
    Cases, FocusHold,
    ::testing::Values(
        HoldCase{"AnotherProgramsWindow", false, {F::Elsewhere}, 1, false},
        HoldCase{"NoProgramsWindowAndOursNeverHadIt", false, {F::Nowhere}, 1, false},
        HoldCase{"OursUntilItLeaves", false, {F::Ours, F::Ours, F::Ours, F::Elsewhere}, 4, true},
        // The hand-over: a box closes, our window has not taken the focus yet.
        HoldCase{"NoWindowRightAfterOurs", false, {F::Ours, F::Nowhere, F::Nowhere, F::Ours, F::Elsewhere}, 5, true},
        HoldCase{"NoWindowRightAfterTheGuiHoldLifted", true, {F::Nowhere, F::Nowhere, F::Elsewhere}, 3, true}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(FocusHold, AStopEndsTheWaitForTheFocus)
{
    ScriptedKeyboard kb({FocusOwner::Ours});
    std::thread stopper([&] {
        while (kb.asks < 3)
            std::this_thread::yield();
        kb.requestStop();
    });
    kb.send(QStringLiteral("a"));
    stopper.join();
    EXPECT_EQ(kb.keys, 0);
    EXPECT_GE(kb.releases, 1);
}

} // namespace
