// SPDX-License-Identifier: MIT
#include "windows/typist.h"

#include "core/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Records what the typist sends; a character named `refusedAt` makes the
// run that holds it fail as SendInput does for an elevated window.
struct FakeDesktop {
    // Whether the focus is outside our window; the typist sends only while this is true and
    // focusChanged has told it so.
    std::atomic<bool> foreign{true};
    // A Char stroke with this code throws KeyboardFailed, as SendInput's refusal would.
    char32_t refusedAt = 0;
    std::mutex lock;
    std::condition_variable changed;
    std::u32string typed; // characters as themselves, Return as '\r', Ctrl+c as '^c'

    // The run is built locally and appended only after every stroke has passed, so a refused run
    // leaves nothing in typed.
    win::Typist::Target target()
    {
        return {[this] { return foreign.load(); },
                [this](std::span<const core::KeyStroke> strokes) {
                    std::u32string run;
                    for (const core::KeyStroke &k : strokes) {
                        if (k.kind == core::KeyStroke::Kind::Char && k.ch == refusedAt)
                            throw core::RuntimeError(core::err::KeyboardFailed, u"refused by the system");
                        // Named keys other than Return show as '?', so an unexpected one fails the
                        // comparison.
                        if (k.kind == core::KeyStroke::Kind::Named)
                            run += k.key == core::NamedKey::Return ? U'\r' : U'?';
                        else if (k.kind == core::KeyStroke::Kind::Ctrl)
                            run += std::u32string{U'^', k.ch};
                        else
                            run += k.ch;
                    }
                    // The typist calls from its own thread, so typed is guarded and waiters are
                    // woken under the lock.
                    std::lock_guard g(lock);
                    typed += run;
                    changed.notify_all();
                }};
    }

    // Waits, with a deadline, until `expected` has been typed.
    ::testing::AssertionResult waitTyped(const std::u32string &expected)
    {
        std::unique_lock g(lock);
        // The predicate is rechecked on each wake; after ten seconds wait_for returns false and
        // the failure tells how far typing got.
        if (changed.wait_for(g, 10s, [&] { return typed == expected; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "typed " << typed.size() << " characters, not the "
                                             << expected.size() << " expected";
    }
};

TEST(Typist, BurstsAreTypedInOrderEachOnce)
{
    FakeDesktop desk;
    win::Typist typist(nullptr, 0, desk.target());
    typist.type(u"0123\r");
    typist.type(u"\n\x1D" u"21\U0001F600"); // the LF ends the CR of the last burst
    typist.type(u"\nx");                       // this one is a Return of its own
    // The 0x1D becomes the Ctrl stroke ^], and the CR ending the first burst and the LF opening
    // the second make a single Return.
    EXPECT_TRUE(desk.waitTyped(U"0123\r^]21\U0001F600\rx"));
}

TEST(Typist, ARefusedScanIsToldAndTheNextOneTyped)
{
    FakeDesktop desk;
    desk.refusedAt = U'!';
    win::Typist typist(nullptr, 0, desk.target());
    // The whole burst is one run, so "ab" before the refused '!' is lost too; only the next burst
    // reaches typed.
    typist.type(u"ab!c\r");
    typist.type(u"next\r");
    ASSERT_TRUE(desk.waitTyped(U"next\r"));
    const auto refusals = typist.takeRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(u"refused by the system"), std::u16string::npos);
}

TEST(Typist, WaitsWhileOurWindowHasTheFocus)
{
    FakeDesktop desk;
    desk.foreign = false;
    win::Typist typist(nullptr, 0, desk.target());
    typist.type(u"held\r");
    // The focus is ours, so the burst stays queued; focusChanged below wakes the typist once
    // foreign is true again.
    typist.waitIdle(); // returns once the typist waits for the focus
    {
        std::lock_guard g(desk.lock);
        EXPECT_TRUE(desk.typed.empty());
    }
    desk.foreign = true;
    typist.focusChanged();
    EXPECT_TRUE(desk.waitTyped(U"held\r"));
}

TEST(Typist, HoldWaitsEvenWithAForeignFocus)
{
    FakeDesktop desk;
    win::Typist typist(nullptr, 0, desk.target());
    // hold(true) blocks typing even though the focus is foreign, until hold(false).
    typist.hold(true);
    typist.type(u"during the question\r");
    typist.waitIdle();
    {
        std::lock_guard g(desk.lock);
        EXPECT_TRUE(desk.typed.empty());
    }
    typist.hold(false);
    EXPECT_TRUE(desk.waitTyped(U"during the question\r"));
}

TEST(Typist, StopDropsWhatWaits)
{
    FakeDesktop desk;
    desk.foreign = false;
    {
        win::Typist typist(nullptr, 0, desk.target());
        typist.type(u"a");
        typist.type(u"b");
        typist.waitIdle();
        // After stop the queued "a" and "b" are dropped, so neither focusChanged nor the
        // destructor's join types them.
        typist.stop();
        desk.foreign = true;
        typist.focusChanged();
    } // joined
    EXPECT_TRUE(desk.typed.empty());
}

TEST(Typist, ABurstBeyondTheBoundIsToldNotTyped)
{
    FakeDesktop desk;
    desk.foreign = false; // nothing leaves the queue meanwhile
    win::Typist typist(nullptr, 0, desk.target());
    // MaxPending - 10 units fit; eleven more would pass the bound by one, so the second burst is
    // refused whole and the refusal names its 11 characters.
    typist.type(std::u16string(win::Typist::MaxPending - 10, u'a'));
    typist.type(std::u16string(11, u'b'));
    EXPECT_EQ(typist.pending(), win::Typist::MaxPending - 10);
    const auto refusals = typist.takeRefusals();
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find(u"11"), std::u16string::npos);
    typist.stop();
}

} // namespace
