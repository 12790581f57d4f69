// SPDX-License-Identifier: MIT
// Scans from a pty become sends to the keyboard: once each, in order.
#include "fakes/fake_keyboard.h"
#include "fakes/fake_services.h"
#include "core/error.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/typist.h"
#include "startup/sermod.h"
#include "widget/pty_pair.h"
#include "window/mainfrm.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// Opens the pty at 9600 in SetUp and stops every test whose port did not open. The window is kept
// as a member, so it lives as long as the test.
class ReceiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frm = SerMod::Main(pty.path() + QStringLiteral(",9600,N,8,1"), services, keyboard);
        ASSERT_TRUE(SerMod::PortIsOpen);
    }

    PtyPair pty;
    fakes::FakeServices services;
    fakes::FakeTyping keyboard;
    std::unique_ptr<MainFrm> frm;
};

TEST_F(ReceiveTest, ABurstInOneBlockIsOneSend)
{
    // The whole scan, including its CR, is written in a single write, so it should arrive as one
    // block.
    pty.write("4006381333931\r");
    ASSERT_TRUE(waitFor([&] { return !keyboard.sends().empty(); }));
    ASSERT_EQ(keyboard.sends().size(), 1u);
    EXPECT_EQ(keyboard.sends()[0], QStringLiteral("4006381333931\r"));
    // ScanData holds the block last received.
    EXPECT_EQ(frm->ScanData, QStringLiteral("4006381333931\r"));
}

TEST_F(ReceiveTest, NotificationsDuringThePumpAreAbsorbedSoNothingIsTypedTwice)
{
    // Characters arrive while the loop pumps events: their notification
    // runs inside the loop, which must leave them to the loop.
    services.duringDoEvents = [&] {
        pty.write("more-");
        waitFor([&] { return frm->MSComm1.inBufferCount() >= 5; }, 2000);
    };
    pty.write("start:");
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().contains(QStringLiteral("more-")); }));
    pty.write("end");
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().endsWith(QStringLiteral("end")); }));
    // The exact text proves that "more-" was typed once and in its place between the other two
    // writes.
    EXPECT_EQ(keyboard.typed(), QStringLiteral("start:more-end"));
}

TEST_F(ReceiveTest, ManyBurstsArriveInOrderAndWhole)
{
    QString expected;
    // 200 scans are written. Pumping events on every 7th one lets reads fall between writes, so
    // the data arrives in many blocks with varied cuts.
    for (int i = 0; i < 200; ++i) {
        const QByteArray scan = "scan" + QByteArray::number(i) + "\r";
        expected += QString::fromLatin1(scan);
        pty.write(scan);
        if (i % 7 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().size() >= expected.size(); }));
    // Waiting 50 ms after the count is reached gives any duplicate typing time to show up before
    // the exact comparison.
    waitFor([] { return false; }, 50);
    EXPECT_EQ(keyboard.typed(), expected);
}

TEST_F(ReceiveTest, PortClosedByTheUserDuringThePumpStopsTheLoopQuietly)
{
    // The toggle click inside the pump closes the port while the receive loop is still running.
    services.duringDoEvents = [&] { frm->cmdStSt->click(); };
    pty.write("12345");
    ASSERT_TRUE(waitFor([&] { return !SerMod::PortIsOpen; }));
    waitFor([] { return false; }, 50);
    // No box means the loop stopped without reporting an error.
    EXPECT_TRUE(services.boxes.empty());
    EXPECT_FALSE(frm->MSComm1.portOpen());
    // Received before the click: typed all the same, once.
    ASSERT_TRUE(waitFor([&] { return keyboard.typed() == QStringLiteral("12345"); }));
    waitFor([] { return false; }, 50);
    EXPECT_EQ(keyboard.typed(), QStringLiteral("12345"));
}

TEST_F(ReceiveTest, TextThatLooksLikeKeySyntaxIsTypedLiterally)
{
    // These characters would be special in a key-sending syntax, and a control character is
    // included too. All of them must come out unchanged.
    pty.write("+^%~(){}[]\x1d" "01\r");
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().endsWith(u'\r'); }));
    EXPECT_EQ(keyboard.typed(), QStringLiteral("+^%~(){}[]\x1d" "01\r"));
    EXPECT_TRUE(services.boxes.empty());
}

TEST(ReceiveFailureTest, FailuresShowTheReceiveMessageAndEnd)
{
    PtyPair pty;
    // Each case pairs a failure thrown from inside a keyboard send with the exact message expected
    // for it.
    const struct {
        std::function<void()> fail;
        QString prompt;
    } cases[] = {
        {[] { throw core::RuntimeError(core::err::PortInvalid, QStringLiteral("Invalid port number")); },
         QStringLiteral("This port does not exist ! (") + pty.path() +
             QStringLiteral(")\r\nPlease set a valid port in command line.")},
        {[] { throw core::RuntimeError(core::err::KeyboardFailed, QStringLiteral("  cannot type 'Ω'  ")); },
         QStringLiteral("Error while opening port (") + pty.path() +
             QStringLiteral(")\r\nError Description : cannot type 'Ω'")},
        // Whatever else a backend throws is a receive failure too, not the
        // runtime's last-resort box.
        {[] { throw std::runtime_error("Wayland display gone"); },
         QStringLiteral("Error while opening port (") + pty.path() +
             QStringLiteral(")\r\nError Description : Wayland display gone")},
    };
    for (const auto &c : cases) {
        fakes::FakeServices services;
        fakes::FakeTyping keyboard;
        // The hook runs on every send, so the first received byte triggers the case's throw.
        keyboard.duringSend([&c](platform::Keyboard &) { c.fail(); });
        auto frm = SerMod::Main(pty.path() + QStringLiteral(",9600,N,8,1"), services, keyboard);
        pty.write("x");
        // Waits until the program has ended, then requires exit status 1 and exactly one box.
        ASSERT_TRUE(waitFor([&] { return services.ended.has_value(); }));
        EXPECT_EQ(services.ended, 1);
        ASSERT_EQ(services.boxes.size(), 1u);
        EXPECT_EQ(services.boxes[0].prompt, c.prompt);
        EXPECT_EQ(services.boxes[0].style, 16);
    }
}

// The program holds no descriptor on `path` any more: the port and its lock
// are closed. A hung-up pty's node is gone, its descriptors read "(deleted)".
bool holdsNothingOn(const QString &path)
{
    // Lists this process's open descriptors under /proc/self/fd, which ties this check to Linux,
    // and reads where each link points.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target == path || target == path + QStringLiteral(" (deleted)"))
            return false;
    }
    return true;
}

// The device goes while a scan received before it is still being typed
// (the keyboard takes no key until the gate opens) and another one waits.
TEST(DeviceLossTest, WhatWasReceivedIsTypedToTheEndBeforeTheLossIsReported)
{
    // The first scan is long, so it is still waiting to be typed when the device goes away.
    const QString first = QString(300, u'a') + u'\r';
    const QString second = QStringLiteral("second\r");
    const struct {
        const char *name;
        std::function<void(MainFrm &)> meanwhile; // once the window knows of the loss
        QString typedAtTheEnd;
        std::size_t boxes;
    } cases[] = {
        {"nothing else happens", [](MainFrm &) {}, first + second, 1},
        // The failure stands: status 1, and the signal does not wait for the typing.
        {"a termination signal", [](MainFrm &frm) { frm.EndInOrder(); }, QString(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        fakes::FakeServices services;
        fakes::FakeTyping keyboard;
        std::mutex gate;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> sends{0};
        // Counts sends and blocks each one until the gate opens, so typing stalls while the test
        // drives the loss.
        keyboard.duringSend([&](platform::Keyboard &) {
            ++sends;
            std::unique_lock lock(gate);
            opened.wait(lock, [&] { return open; });
        });
        auto openGate = [&] {
            {
                std::lock_guard lock(gate);
                open = true;
            }
            opened.notify_all();
        };
        // A failed assertion must not leave the typing thread at the gate.
        const struct OpenAtTheEnd {
            std::function<void()> open;
            ~OpenAtTheEnd() { open(); }
        } openAtTheEnd{openGate};
        QString typedWhenReported;
        // Records what had been typed when the box appears. This proves the loss is reported only
        // after the typing finished.
        services.duringMsgBox = [&] { typedWhenReported = keyboard.typed(); };
        auto frm = SerMod::Main(pty.path() + QStringLiteral(",9600,N,8,1"), services, keyboard);

        pty.write(first.toLatin1());
        // The first send has started and is now held at the gate.
        ASSERT_TRUE(waitFor([&] { return sends > 0; }));
        pty.write(second.toLatin1());
        // Both scans are received and still waiting in the typist.
        ASSERT_TRUE(waitFor([&] { return keyboard.typist().pending() == first.size() + second.size(); }));
        // Before the loss the program holds the pty, so the check at the next step is meaningful.
        ASSERT_FALSE(holdsNothingOn(pty.path()));
        pty.closeScannerSide();
        // After the scanner side closes, the program must release every descriptor on the path
        // before the gate opens.
        ASSERT_TRUE(waitFor([&] { return holdsNothingOn(pty.path()); }));
        c.meanwhile(*frm);
        openGate();

        ASSERT_TRUE(waitFor([&] { return services.ended.has_value(); }));
        EXPECT_EQ(services.ended, 1);
        // The termination case expects no box, so its message checks are skipped.
        ASSERT_EQ(services.boxes.size(), c.boxes);
        if (c.boxes == 0)
            continue;
        EXPECT_EQ(services.boxes[0].prompt, QStringLiteral("Error while opening port (") + pty.path() +
                                                QStringLiteral(")\r\nError Description : the device was disconnected"));
        // Comparing as std::string makes a mismatch readable in the failure output.
        EXPECT_EQ(typedWhenReported.toStdString(), c.typedAtTheEnd.toStdString());
    }
}

} // namespace

namespace {

// Counts the Return keystrokes among the recorded strokes. This tells line ends apart from literal
// characters.
int returns(const std::vector<core::KeyStroke> &strokes)
{
    return static_cast<int>(std::count(strokes.begin(), strokes.end(),
                                       core::KeyStroke::named(core::NamedKey::Return)));
}

TEST_F(ReceiveTest, AScanWaitsWhileTheExitQuestionIsOpenAndFollowsAfterNo)
{
    // A CR typed into the question would press its default button, Yes.
    services.answers = {platform::mb::No};
    // While the exit question is open, the scan must be received into ScanData but not typed.
    services.duringMsgBox = [&] {
        pty.write("1234\r");
        ASSERT_TRUE(waitFor([&] { return frm->ScanData == QStringLiteral("1234\r"); }));
        waitFor([] { return false; }, 50);
        EXPECT_EQ(keyboard.typed(), QString());
    };
    // The exit is answered No, so the held scan must follow, with exactly one Return and no end of
    // the program.
    frm->mnuExit->trigger();
    ASSERT_EQ(services.boxes.size(), 1u);
    ASSERT_TRUE(waitFor([&] { return !keyboard.typed().isEmpty(); }));
    waitFor([] { return false; }, 50);
    EXPECT_EQ(keyboard.typed(), QStringLiteral("1234\r"));
    EXPECT_EQ(returns(keyboard.strokes()), 1);
    EXPECT_FALSE(services.ended.has_value());
}

TEST_F(ReceiveTest, ACrLfIsJoinedOnlyWithinOneLineEnd)
{
    // Each case separates a CR from its LF, and each expects the pair to count as two line ends.
    const struct {
        const char *name;
        std::function<void()> between; // what happens after "A\r" has been typed
        int returns;
    } cases[] = {
        {"LF after the port was closed and reopened",
         [&] {
             // Closing and reopening the port between the two halves.
             frm->cmdStSt->click();
             frm->cmdStSt->click();
         },
         2},
        {"LF a while later", [] { waitFor([] { return false; }, 300); }, 2},
    };
    // Both halves back to back: one line end, however the reads cut it.
    pty.write("A\r");
    pty.write("\nB");
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().endsWith(u'B'); }));
    EXPECT_EQ(returns(keyboard.strokes()), 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counting from the strokes already made isolates this case's Returns.
        const int returnsBefore = returns(keyboard.strokes());
        pty.write("A\r");
        ASSERT_TRUE(waitFor([&] { return keyboard.typed().endsWith(u'\r'); }));
        c.between();
        pty.write("\nB");
        ASSERT_TRUE(waitFor([&] { return keyboard.typed().endsWith(u'B'); }));
        EXPECT_EQ(returns(keyboard.strokes()) - returnsBefore, c.returns);
        EXPECT_TRUE(SerMod::PortIsOpen);
    }
}

} // namespace

namespace {

TEST_F(ReceiveTest, AScanTheLayoutCannotTypeIsHeldBackAndTheUserTold)
{
    // Every send throws UntypableError carrying the character, the layout and advice for the user.
    keyboard.duringSend([](platform::Keyboard &) {
        throw platform::UntypableError(QStringLiteral("漢"), QStringLiteral("us"),
                                       QStringLiteral("Switch to a layout that has it."));
    });
    // These are the UTF-8 bytes of the character the hook refuses, followed by CR.
    pty.write("\xe6\xbc\xa2\r");
    // The user is told through the notification area, with the character's code point. No box
    // appears and the program keeps running.
    ASSERT_TRUE(waitFor([&] { return !services.area.messages.empty(); }));
    EXPECT_TRUE(services.area.messages[0].contains(QStringLiteral("U+6F22")));
    EXPECT_TRUE(services.boxes.empty());
    EXPECT_FALSE(services.ended.has_value());
    // With the hook removed, the next scan types normally, so the refused scan did not block what
    // follows.
    keyboard.duringSend(nullptr);
    pty.write("next\r");
    ASSERT_TRUE(waitFor([&] { return keyboard.typed() == QStringLiteral("next\r"); }));
}

} // namespace

namespace {

TEST_F(ReceiveTest, AScannerFasterThanTheTypingIsHeldBackNotDropped)
{
    // The desktop takes no keys until released; the scanner keeps sending.
    std::atomic<bool> released{false};
    // The hook spins until released, so the keyboard takes nothing while the scanner keeps
    // writing.
    keyboard.duringSend([&](platform::Keyboard &) {
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QByteArray sent;
    // Scans are built until the stream reaches at least 300000 bytes.
    for (int i = 0; sent.size() < 300000; ++i)
        sent += "scan" + QByteArray::number(i) + "\r";
    // The write runs on its own thread, so the test can watch the window while the stream goes
    // out.
    std::thread scanner([&] { pty.write(sent); });
    // readingHeld reports that the port stopped reading because too much is waiting to be typed.
    ASSERT_TRUE(waitFor([&] { return frm->MSComm1.readingHeld(); }, 20000));
    // A few scans' worth beyond the mark, not the whole stream.
    EXPECT_LT(static_cast<platform::Typist &>(keyboard).pending(),
              MainFrm::MaxWaitingToType + 2 * MainFrm::MaxBurst);
    released = true;
    QString expected = QString::fromLatin1(sent);
    // A long timeout, because the whole stream must be typed once the hook is released.
    ASSERT_TRUE(waitFor([&] { return keyboard.typed().size() >= expected.size(); }, 60000))
        << keyboard.typed().size() << " of " << expected.size();
    scanner.join();
    EXPECT_EQ(keyboard.typed(), expected);
    // Holding reading back must not notify the user.
    EXPECT_TRUE(services.area.messages.empty());
}

} // namespace

namespace {

// At 110 baud the decoder holds an unfinished line for 364 ms: the click
// comes before that wait is over.
TEST(TrafficLightTest, ClosingThePortTypesWhatTheDecoderHeld)
{
    const struct {
        const char *name;
        QByteArray bytes;
        QString typed;
    } cases[] = {
        {"a character on a line not yet ended", "AB\xC3\x84", QStringLiteral("AB\u00C4")},
        {"a character cut short", "AB\xE2\x82", QStringLiteral("AB\u00E2\u201A")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        fakes::FakeServices services;
        fakes::FakeTyping keyboard;
        auto frm = SerMod::Main(pty.path() + QStringLiteral(",110,N,8,1"), services, keyboard);
        pty.write(c.bytes);
        // "AB" is typed at once, while the decoder keeps the trailing bytes.
        ASSERT_TRUE(waitFor([&] { return keyboard.typed() == QStringLiteral("AB"); }));
        // The click comes before the decoder's wait is over, so only closing the port can release
        // the held bytes.
        frm->cmdStSt->click();
        EXPECT_FALSE(SerMod::PortIsOpen);
        ASSERT_TRUE(waitFor([&] { return keyboard.typed() == c.typed; })) << keyboard.typed().toStdString();
        EXPECT_TRUE(services.boxes.empty());
    }
}

} // namespace
