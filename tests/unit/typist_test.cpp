// SPDX-License-Identifier: MIT
// The typing thread: order, holding, the end, the bound, failures.
#include "fakes/fake_keyboard.h"
#include "core/error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/typist.h"
#include "platform/keyboard/scan_joiner.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>
#include <chrono>

namespace {

// Runs the Qt event loop in slices of up to 10 ms between checks, so signals queued from the
// typing thread reach the test's lambdas. It returns false once timeoutMs passes, so a test fails
// instead of hanging.
bool waitUntil(const std::function<bool()> &pred, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Each type() call returns at once, so all 300 bursts are queued while earlier ones may still be
// typing. The check after idle() shows that none is lost, repeated or reordered.
TEST(Typist, BurstsAreTypedOnceInOrderWhileTheCallerGoesOn)
{
    fakes::FakeTyping typing;
    QString expected;
    for (int i = 0; i < 300; ++i) {
        const QString burst = QStringLiteral("scan%1\r").arg(i);
        expected += burst;
        typing.typist().type(burst);
    }
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.typed(), expected);
    EXPECT_EQ(typing.typist().pending(), 0);
}

TEST(Typist, HeldBurstsWaitAndFollowInOrder)
{
    fakes::FakeTyping typing;
    typing.typist().setHeld(true);
    typing.typist().type(QStringLiteral("12"));
    typing.typist().type(QStringLiteral("34\r"));
    QCoreApplication::processEvents();
    // pending() counts characters across held bursts: "12" plus "34\r" is 2 + 3 = 5.
    EXPECT_EQ(typing.typist().pending(), 5);
    EXPECT_TRUE(typing.typed().isEmpty());
    typing.typist().setHeld(false);
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.typed(), QStringLiteral("1234\r"));
}

// Types one key a millisecond, as a paced backend does, and stops when asked.
class SlowKeyboard final : public platform::Keyboard {
public:
    // The counters belong to the test, so they can still be read after the Typist has destroyed
    // the keyboard it built.
    SlowKeyboard(std::atomic<int> &k, std::atomic<int> &b) : keys(k), bursts(b) {}
    QString name() const override { return QStringLiteral("slow"); }
    std::atomic<int> &keys;
    std::atomic<int> &bursts; // type() calls: a burst reached the keyboard

protected:
    // Counts one burst per call, then checks proceed() and sleeps 1 ms before each key. Either one
    // failing ends the burst early, which is how a stop cuts it short.
    void type(std::span<const core::KeyStroke> strokes) override
    {
        ++bursts;
        for (std::size_t i = 0; i < strokes.size(); ++i) {
            if (!proceed() || !sleepUntil(Clock::now() + std::chrono::milliseconds(1)))
                return;
            ++keys;
        }
    }
};

TEST(Typist, StopEndsTheBurstUnderWayAndDropsTheWaitingOnes)
{
    std::atomic<int> keys{0};
    std::atomic<int> bursts{0};
    // The Typist builds its keyboard through this factory.
    auto typist = std::make_unique<platform::Typist>(
        [&] { return std::make_unique<SlowKeyboard>(keys, bursts); });
    int done = 0;
    QObject::connect(typist.get(), &platform::Typist::burstDone, [&] { ++done; });
    // At 1 ms a key, 30000 keys take about 30 s, so the stop surely lands while this burst is
    // under way.
    typist->type(QString(30000, u'x'));
    typist->type(QStringLiteral("never"));
    ASSERT_TRUE(waitUntil([&] { return keys > 10; }));
    // The expected 30000 + 5 shows that stop() counts the burst under way at its full length, plus
    // the 5 characters of the dropped "never".
    const qsizetype untyped = typist->stop();
    // The burst under way ends; had the waiting one been kept, its end
    // would hand it to the keyboard now.
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    QCoreApplication::processEvents();
    typist.reset(); // joins the thread after whatever was queued to it
    EXPECT_EQ(bursts, 1) << "a waiting burst reached the keyboard after the stop";
    EXPECT_LT(keys, 30000);
    EXPECT_EQ(untyped, 30000 + 5);
}

// The first burst leaves room for exactly 10 more characters, so "0123456789" fits the bound and
// "x" passes it by one. The reported 1 is both the length of "x" and how far it would go past the
// bound.
TEST(Typist, BeyondTheBoundABurstIsRefusedAndReported)
{
    fakes::FakeTyping typing;
    std::vector<qsizetype> overflowed;
    QObject::connect(&typing.typist(), &platform::Typist::overflowed,
                     [&](qsizetype n) { overflowed.push_back(n); });
    typing.typist().setHeld(true);
    typing.typist().type(QString(platform::Typist::MaxPending - 10, u'a'));
    typing.typist().type(QStringLiteral("0123456789"));
    typing.typist().type(QStringLiteral("x"));
    ASSERT_EQ(overflowed.size(), 1u);
    EXPECT_EQ(overflowed[0], 1);
    typing.typist().setHeld(false);
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    // Only the refused "x" is missing, so exactly MaxPending characters come out.
    EXPECT_EQ(typing.typed().size(), platform::Typist::MaxPending);
    EXPECT_TRUE(typing.typed().endsWith(QStringLiteral("0123456789")));
}

TEST(Typist, ASkippedScanIsToldAndTypingGoesOn)
{
    // A remote-input session that could not be started again at once.
    fakes::FakeTyping typing;
    QStringList refused;
    int failed = 0;
    QObject::connect(&typing.typist(), &platform::Typist::refused,
                     [&](const QString &text) { refused << text; });
    QObject::connect(&typing.typist(), &platform::Typist::failed, [&] { ++failed; });
    // The fake throws this during the keyboard's send. The Typist turns it into refused with the
    // error's message, leaves failed silent, and goes on with the next burst after
    // duringSend(nullptr).
    typing.duringSend([](platform::Keyboard &) {
        throw platform::ScanSkippedError(core::err::KeyboardFailed, QStringLiteral("session gone"));
    });
    typing.typist().type(QStringLiteral("4006381333931\r"));
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(refused[0], QStringLiteral("session gone"));
    typing.duringSend(nullptr);
    typing.typist().type(QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.typed(), QStringLiteral("ok"));
    EXPECT_EQ(failed, 0);
}

TEST(Typist, AnUntypableScanIsRefusedAndTypingGoesOn)
{
    fakes::FakeTyping typing;
    QStringList refused;
    int failed = 0;
    QObject::connect(&typing.typist(), &platform::Typist::refused,
                     [&](const QString &text) { refused << text; });
    QObject::connect(&typing.typist(), &platform::Typist::failed, [&] { ++failed; });
    typing.duringSend([](platform::Keyboard &) {
        // The refused message is checked for the layout in double quotes and for each untypable
        // character as a code point: Ä as U+00C4 and 漢 as U+6F22.
        throw platform::UntypableError(QStringLiteral("Ä漢"), QStringLiteral("us"),
                                       QStringLiteral("Switch the layout."));
    });
    typing.typist().type(QStringLiteral("Ä漢"));
    ASSERT_TRUE(waitUntil([&] { return refused.size() == 1; }));
    EXPECT_EQ(failed, 0);
    const QString text = refused[0];
    EXPECT_TRUE(text.contains(QStringLiteral("\"us\""))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("U+00C4"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("U+6F22"))) << qPrintable(text);
    typing.duringSend(nullptr);
    typing.typist().type(QStringLiteral("ok"));
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.typed(), QStringLiteral("ok"));
}

} // namespace

namespace {

// handedOver holds what each add() returns for the burst at the same index. atPause is what
// flush() returns after the last burst.
struct JoinCase {
    const char *what;
    std::vector<QString> bursts;
    std::vector<QString> handedOver; // by each add()
    QString atPause;
};

// add() hands over text up to its last CR or LF and keeps the rest. "A1\rB" gives "A1\r" and keeps
// "B", then "2\rC" gives "B2\r" and keeps "C" for flush(). After flush() nothing stays open.
TEST(ScanJoiner, HandsOverWholeScansOnly)
{
    const JoinCase cases[] = {
        {"whole scans pass at once", {QStringLiteral("A1\rB2\r")}, {QStringLiteral("A1\rB2\r")}, {}},
        {"a scan in three bursts", {QStringLiteral("4006"), QStringLiteral("38133"), QStringLiteral("3931\r")},
         {{}, {}, QStringLiteral("4006381333931\r")}, {}},
        {"the next scan's start waits", {QStringLiteral("A1\rB"), QStringLiteral("2\rC")},
         {QStringLiteral("A1\r"), QStringLiteral("B2\r")}, QStringLiteral("C")},
        {"LF ends a scan too", {QStringLiteral("A\r\nB\n")}, {QStringLiteral("A\r\nB\n")}, {}},
        {"no line end: the pause ends it", {QStringLiteral("AB"), QStringLiteral("C")}, {{}, {}},
         QStringLiteral("ABC")},
    };
    for (const JoinCase &c : cases) {
        platform::ScanJoiner joiner;
        for (std::size_t i = 0; i < c.bursts.size(); ++i)
            EXPECT_EQ(joiner.add(c.bursts[i]), c.handedOver[i]) << c.what << " burst " << i;
        EXPECT_EQ(joiner.flush(), c.atPause) << c.what;
        EXPECT_EQ(joiner.open(), 0) << c.what;
    }
}

// The second argument of type() is how long the line must stay quiet before an unfinished scan
// counts as ended. At 30 s, nothing ends that way during this part of the test.
TEST(Typist, AKeyboardThatRefusesScansGetsThemWhole)
{
    // At 9600 baud one scan comes in many bursts: refusing a later one
    // would leave the start typed, a wrong barcode.
    fakes::FakeTyping typing(true);
    typing.typist().type(QStringLiteral("40063813"), std::chrono::seconds(30));
    typing.typist().type(QStringLiteral("33931\u00c47\rNEXT"), std::chrono::seconds(30));
    // "NEXT" has no line end yet, so it still waits and the Typist is not idle.
    EXPECT_FALSE(typing.typist().idle());
    ASSERT_TRUE(waitUntil([&] { return typing.sends().size() == 1; }));
    // The two bursts reach the keyboard as one send, cut after the CR.
    EXPECT_EQ(typing.sends(), std::vector<QString>{QStringLiteral("4006381333931\u00c47\r")});
    // Without a line end the scan is over once the line is quiet.
    typing.typist().type(QStringLiteral("END"), std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.sends().back(), QStringLiteral("NEXTEND"));
    EXPECT_EQ(typing.typist().pending(), 0);
}

// Here each burst goes to the keyboard as it comes, even a scan's unfinished start.
TEST(Typist, AKeyboardThatTypesEverythingGetsBurstsAsTheyCome)
{
    fakes::FakeTyping typing;
    typing.typist().type(QStringLiteral("4006"));
    typing.typist().type(QStringLiteral("381\r"));
    ASSERT_TRUE(waitUntil([&] { return typing.typist().idle(); }));
    EXPECT_EQ(typing.sends(), (std::vector<QString>{QStringLiteral("4006"), QStringLiteral("381\r")}));
}

} // namespace
