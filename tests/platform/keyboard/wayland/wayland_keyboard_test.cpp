// SPDX-License-Identifier: MIT
// Types through the real Wayland backend into receiving windows under a
// headless sway: one native Wayland window, one behind XWayland.
#include "platform/qt_text.h"
#include "fakes/needs_tool.h"
#include "fakes/typing_dump.h"
#include "core/error.h"
#include "platform/keyboard/wayland/keyboard_wayland.h"
#include "platform/keyboard/wayland/wayland_keymap.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <pwd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <ostream>
#include <thread>

namespace {

// Starts a headless sway through the test kit's scripts and makes the program's keyboard with that
// session's variables. It then types text into a receiving window run as the session's user, which
// writes what it got to a file. Each test polls that file against recorded(), the receiver's
// notation for the text sent. UserKeyboard adds a second virtual keyboard on the seat to act as
// the user's own. The parameterised suite pairs two Qt platforms with eight text cases and shares
// one session and one keyboard across all of them.
const QString kScripts = QStringLiteral(SCNFERRY_SWAY_SCRIPTS);
const QString kReceiver = QStringLiteral(SCNFERRY_RECEIVER);

// A headless sway started by the test kit's scripts, stopped by its pid.
class SwaySession {
public:
    bool start()
    {
        QProcess start;
        start.start(kScripts + QStringLiteral("/start-sway.sh"), {});
        // The script gets 60 s. On a timeout or a nonzero exit, its stderr is kept as the reason.
        if (!start.waitForFinished(60000) || start.exitCode() != 0) {
            m_error = QString::fromLocal8Bit(start.readAllStandardError());
            return false;
        }
        for (const QString &line : QString::fromLocal8Bit(start.readAllStandardOutput()).split(u'\n')) {
            // Takes NAME=value lines, with or without a leading "export ". For example, "export
            // SWAY_PID=123" stores SWAY_PID as "123". A line with no '=', or one starting with
            // '=', is skipped by the eq > 0 test.
            const QString assignment = line.startsWith(QStringLiteral("export ")) ? line.mid(7) : line;
            const qsizetype eq = assignment.indexOf(u'=');
            if (eq > 0)
                m_env[assignment.left(eq)] = assignment.mid(eq + 1);
        }
        // The start counts as done only if the script printed both the pid and the Wayland socket
        // name.
        return !value("SWAY_PID").isEmpty() && !value("WAYLAND_DISPLAY").isEmpty();
    }

    void stop()
    {
        // With no pid this does nothing, so the destructor can follow an explicit stop()
        // harmlessly.
        if (value("SWAY_PID").isEmpty())
            return;
        QProcess::execute(kScripts + QStringLiteral("/stop-sway.sh"), {value("SWAY_PID"), value("SWAY_DIR")});
        // Clearing the variables makes every later value() empty and any later stop() a no-op.
        m_env.clear();
    }

    ~SwaySession() { stop(); }

    QString value(const char *name) const
    {
        const auto it = m_env.find(QString::fromLatin1(name));
        // An unset name gives a null QString, which callers test with isEmpty().
        return it == m_env.end() ? QString() : it->second;
    }
    const std::map<QString, QString> &env() const { return m_env; }

    // The end of the compositor's log, for failure messages.
    std::string logTail() const
    {
        QFile log(value("SWAY_DIR") + QStringLiteral("/sway.log"));
        if (!log.open(QIODevice::ReadOnly))
            return {};
        const QByteArray all = log.readAll();
        // Keeps only the last 3000 bytes. If the log can't be opened, the result is an empty
        // string.
        return all.right(3000).toStdString();
    }
    const QString &error() const { return m_error; }

    // The program's keyboard on this session, made as the program makes it:
    // with WAYLAND_DISPLAY and XWayland's DISPLAY set. The test runs as
    // another user than the session, so XWayland is told to let it in first.
    std::unique_ptr<platform::Keyboard> createKeyboard(QString *why) const
    {
        // Access to XWayland is asked for only when the session reported a DISPLAY. If that fails,
        // why already holds the reason and no keyboard is made.
        if (!value("DISPLAY").isEmpty() && !allowThisUserOnXWayland(why))
            return nullptr;
        // The variables are set only around the call and then put back, so the test process's own
        // environment is unchanged afterwards.
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        qputenv("WAYLAND_DISPLAY", value("WAYLAND_DISPLAY").toLocal8Bit());
        qputenv("DISPLAY", value("DISPLAY").toLocal8Bit());
        auto keyboard = platform::createWaylandKeyboard(why);
        qputenv("WAYLAND_DISPLAY", savedWayland);
        qputenv("DISPLAY", savedDisplay);
        return keyboard;
    }

private:
    bool allowThisUserOnXWayland(QString *why) const
    {
        QProcess xhost;
        // The session's variables are layered over the system environment, so xhost reaches the
        // session's XWayland.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, v] : m_env)
            env.insert(name, v);
        xhost.setProcessEnvironment(env);
        // Grants the local user the test runs as, looked up by name from the real uid, through the
        // same run-as-sway-user script the receiver uses. The script gets 30 s.
        xhost.start(kScripts + QStringLiteral("/run-as-sway-user.sh"),
                    {QStringLiteral("xhost"), QStringLiteral("+si:localuser:") + QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name)});
        if (xhost.waitForFinished(30000) && xhost.exitCode() == 0)
            return true;
        *why = QStringLiteral("xhost could not let the test into XWayland: ") +
               QString::fromLocal8Bit(xhost.readAllStandardError());
        return false;
    }

    std::map<QString, QString> m_env;
    QString m_error;
};

// The receiving window, run as the session's user, on one Qt platform.
class Receiver {
public:
    Receiver(const SwaySession &session, const QString &platform, const QString &outFile) : m_out(outFile)
    {
        // Session variables over the system environment, plus QT_QPA_PLATFORM to choose a native
        // Wayland or an XWayland (xcb) window.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : session.env())
            env.insert(name, value);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        m_process.setProcessEnvironment(env);
        // The receiver's stderr goes straight to the test output. Its stdout stays readable for
        // the READY handshake.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kScripts + QStringLiteral("/run-as-sway-user.sh"),
                        {kReceiver, QStringLiteral("--out"), outFile});
    }

    ~Receiver()
    {
        // The script execs the receiver: this pid is the receiver's.
        m_process.kill();
        // Waits at most 10 s for the killed receiver to exit.
        m_process.waitForFinished(10000);
    }

    bool waitReady()
    {
        QDeadlineTimer deadline(30000);
        QByteArray out;
        while (!deadline.hasExpired()) {
            // The wait is at least 1 ms, so an expired deadline never passes 0 or a negative
            // value, where -1 means no limit to Qt.
            if (m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
                out += m_process.readAllStandardOutput();
            if (out.contains("READY"))
                return true;
            // If the receiver exits without READY, this gives up at once instead of waiting out
            // the 30 s.
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    // What the window recorded once it equals want, or when it stops
    // growing towards it.
    QString waitFor(const QString &want)
    {
        QDeadlineTimer deadline(60000);
        QString got;
        while (!deadline.hasExpired()) {
            // Rereads the whole file every 20 ms for up to 60 s. On timeout it returns whatever
            // was last read, which may be partial.
            QFile file(m_out);
            if (file.open(QIODevice::ReadOnly))
                got = QString::fromUtf8(file.readAll());
            // Text longer than want can never become equal to it, so polling stops there.
            if (got == want || got.size() > want.size())
                break;
            QThread::msleep(20);
        }
        return got;
    }

private:
    QProcess m_process;
    QString m_out;
};

// What the receiver records for text: named keys by name, C0 controls as
// Ctrl plus the character 0x40 above them, CR LF as one Return.
QString recorded(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        // A lone CR and a CR LF pair both become one newline. For example, "a\r\nb" records as
        // "a\nb".
        case u'\r':
            out += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            continue;
        case u'\n': out += u'\n'; continue;
        case u'\t': out += u'\t'; continue;
        case 0x08: out += QStringLiteral("<BackSpace>"); continue;
        case 0x1B: out += QStringLiteral("<Escape>"); continue;
        case 0x7F: out += QStringLiteral("<Delete>"); continue;
        default: break;
        }
        // Other C0 controls become Ctrl plus the lowercased character 0x40 above them. For
        // example, 0x1D gives "<C-]>" and 0x04 gives "<C-d>".
        if (c.unicode() < 0x20)
            out += QStringLiteral("<C-%1>").arg(QChar(c.unicode() + 0x40).toLower());
        else
            out += c;
    }
    return out;
}

// Gives count consecutive UTF-16 units from first, so (3, 0x4E00) yields U+4E00 to U+4E02. first +
// count must stay within the 16-bit range.
QString distinctCjk(int count, char16_t first)
{
    QString s;
    for (int i = 0; i < count; ++i)
        s += QChar(static_cast<char16_t>(first + i));
    return s;
}

QString mixed(int length)
{
    // Fixed seed: a failure can be reproduced.
    QRandomGenerator random(20261207);
    // Every pool entry is one UTF-16 unit, so indexing always picks a whole character. CR, LF and
    // tab are included so control handling is mixed into long text.
    const QString pool = QStringLiteral("ABCxyz0189 +^%~(){}[]<>@#ÄäßÖü€ñΩ中文\r\n\t");
    QString s;
    // Every call restarts the same sequence, so a shorter result is the start of a longer one.
    for (int i = 0; i < length; ++i)
        s += pool[random.bounded(static_cast<int>(pool.size()))];
    return s;
}

// Another keyboard on the seat, as the user's own: a US layout on which the
// user holds Shift with Caps Lock on.
class UserKeyboard {
public:
    explicit UserKeyboard(const QByteArray &socket) : m_display(wl_display_connect(socket.constData()))
    {
        if (!m_display)
            return;
        // One roundtrip delivers the globals, letting onGlobal bind the seat and the
        // virtual-keyboard manager. Without either, the object stays not ready and makes no
        // keyboard.
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &kListener, this);
        wl_display_roundtrip(m_display);
        if (!m_seat || !m_manager)
            return;
        m_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(m_manager, m_seat);

        xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        // A standard US pc105 layout, compiled independently of the program's own keymap.
        const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
        xkb_keymap *keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char *text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        if (text) {
            // The size includes the terminating NUL and is sent with the keymap.
            const std::size_t size = std::strlen(text) + 1;
            const int fd = memfd_create("user-keymap", MFD_CLOEXEC);
            if (fd >= 0 && ::write(fd, text, size) == static_cast<ssize_t>(size)) {
                zwp_virtual_keyboard_v1_keymap(m_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                               static_cast<std::uint32_t>(size));
                // Ready is set only once the keymap has been written whole and the upload request
                // issued.
                m_ready = true;
            }
            if (fd >= 0)
                ::close(fd);
        }
        std::free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        // The final roundtrip makes the compositor process the keymap before any key is sent. A
        // broken connection here clears ready.
        m_ready = m_ready && wl_display_roundtrip(m_display) >= 0;
    }

    ~UserKeyboard()
    {
        // Objects are destroyed in reverse order of creation, each only if it was made.
        if (m_keyboard)
            zwp_virtual_keyboard_v1_destroy(m_keyboard);
        if (m_manager)
            zwp_virtual_keyboard_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    bool ready() const { return m_ready; }

    // Left Shift down (evdev 42) and Caps Lock locked, and it stays so.
    bool holdShiftWithCapsLock()
    {
        // Shift is pressed and never released, so it stays held for the rest of this connection.
        zwp_virtual_keyboard_v1_key(m_keyboard, 1, 42, WL_KEYBOARD_KEY_STATE_PRESSED);
        // Depressed mask bit 0 is Shift and locked mask bit 1 is Lock, the first two of xkb's core
        // modifiers. The latched mask and group are 0.
        zwp_virtual_keyboard_v1_modifiers(m_keyboard, 1u << 0, 0, 1u << 1, 0);
        // The roundtrip puts the state on the seat before the program starts typing.
        return wl_display_roundtrip(m_display) >= 0;
    }

    // A key typed on this keyboard, by its evdev code.
    bool tap(std::uint32_t key)
    {
        // Press and release with timestamps 2 and 3, after the 1 used for holding Shift.
        zwp_virtual_keyboard_v1_key(m_keyboard, 2, key, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(m_keyboard, 3, key, WL_KEYBOARD_KEY_STATE_RELEASED);
        return wl_display_roundtrip(m_display) >= 0;
    }

private:
    static void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t)
    {
        auto *self = static_cast<UserKeyboard *>(data);
        // Binds the first seat and the first manager announced, both at version 1. Any later
        // global with the same interface is ignored.
        if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        else if (!self->m_manager && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
            self->m_manager = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
    // Removals are ignored; the bound objects are kept until the destructor.
    static void onGlobalRemove(void *, wl_registry *, std::uint32_t) {}
    static constexpr wl_registry_listener kListener{onGlobal, onGlobalRemove};

    wl_display *m_display = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_manager = nullptr;
    zwp_virtual_keyboard_v1 *m_keyboard = nullptr;
    bool m_ready = false;
};

struct Case {
    const char *name;
    QStringList bursts; // sent one after the other, without waiting
};

// A long burst, then characters the keymap has never had: the upload lands
// while the receiver may still be working through the long burst. `fresh`
// differs per receiver, so that the characters are new to the keymap each time.
Case newCharactersAfterALongBurst(char32_t fresh)
{
    QString added;
    // Six consecutive code points from fresh; 0x0180 gives U+0180 to U+0185.
    for (char32_t c = fresh; c < fresh + 6; ++c)
        added += QString::fromUcs4(&c, 1);
    // The new characters and a newline come as a second send right after a 3000-character one.
    return {"NewCharactersAfterALongBurst", {mixed(3000), added + QStringLiteral("\n")}};
}

std::vector<Case> cases(char32_t fresh)
{
    QStringList pieces;
    const QString many = mixed(2000);
    // 2000 mixed characters cut into 100 sends of 20 each.
    for (qsizetype i = 0; i < many.size(); i += 20)
        pieces << many.mid(i, 20);
    QString ascii;
    // All 95 printable ASCII characters, 0x20 to 0x7E.
    for (char16_t c = 0x20; c < 0x7F; ++c)
        ascii += QChar(c);
    return {
        {"Ascii", {ascii + QStringLiteral("\r\n") + ascii}},
        {"OutsideLayouts", {QStringLiteral("Ä ä ß € ñ Ω ÄÄää Straße 5€ mañana Ωmega\n")}},
        {"Cjk", {QStringLiteral("中文字符 漢字 かな カナ 한국어\n")}},
        {"Controls",
         {QStringLiteral("A\tB\rC\nD\r\nE") + QChar(0x1D) + QStringLiteral("01") + QChar(0x1E) + QChar(0x04) +
          QChar(0x08) + QChar(0x1B) + QChar(0x7F) + QStringLiteral("F\n")}},
        {"MoreDistinctCharactersThanKeys",
         {distinctCjk(300, 0x4E00) + QStringLiteral("|") + distinctCjk(300, 0x4E00) + QStringLiteral("\n"),
          distinctCjk(260, 0x5200) + QStringLiteral("\n")}},
        {"ManySmallBursts", pieces},
        {"FiveThousandCharacters", {mixed(5000)}},
        newCharactersAfterALongBurst(fresh),
    };
}

struct Typing {
    const char *platform; // the receiver's Qt platform
    Case what;
};

// gtest uses this to print a parameter, giving names such as "xcb_Cjk".
void PrintTo(const Typing &t, std::ostream *os)
{
    *os << t.platform << '_' << t.what.name;
}

std::vector<Typing> typings()
{
    std::vector<Typing> out;
    // Each platform's fresh characters start 6 above the last. Wayland gets U+0180 to U+0185 and
    // xcb U+0186 to U+018B, so the shared keyboard has never typed them.
    char32_t fresh = 0x0180; // Latin Extended-B: in no other case
    for (const char *platform : {"wayland", "xcb"}) {
        for (const Case &c : cases(fresh))
            out.push_back({platform, c});
        fresh += 6;
    }
    return out;
}

class WaylandKeyboardTyping : public ::testing::TestWithParam<Typing> {
protected:
    static void SetUpTestSuite()
    {
        // Without sway, no session is made and s_session stays null.
        if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
            return;
        s_session = std::make_unique<SwaySession>();
        // On a failed start, the script's error is kept and the session dropped, so SetUp's
        // assertion reports why.
        if (!s_session->start()) {
            s_error = s_session->error();
            s_session.reset();
            return;
        }
        // One keyboard for all cases, as the program keeps one.
        s_keyboard = s_session->createKeyboard(&s_error);
    }

    static void TearDownTestSuite()
    {
        // The keyboard is released before the session's destructor stops the compositor.
        s_keyboard.reset();
        s_session.reset();
    }

    void SetUp() override
    {
        SCNFERRY_NEEDS_TOOL("sway");
        // An assertion failing here ends the test before its body, which dereferences both
        // s_session and s_keyboard.
        ASSERT_TRUE(s_session) << "headless sway did not start: " << s_error.toStdString();
        ASSERT_TRUE(s_keyboard) << "no Wayland keyboard: " << s_error.toStdString();
    }

    static inline std::unique_ptr<SwaySession> s_session;
    static inline std::unique_ptr<platform::Keyboard> s_keyboard;
    static inline QString s_error;
};

TEST_P(WaylandKeyboardTyping, ReceiverGetsExactlyTheText)
{
    const char *platformName = GetParam().platform;
    const Case &c = GetParam().what;
    // One output file per platform and case, under the session's home directory.
    const QString out = s_session->value("SWAY_DIR") + QStringLiteral("/home/received-%1-%2.txt")
                                                             .arg(QString::fromLatin1(platformName),
                                                                  QString::fromLatin1(c.name));
    Receiver receiver(*s_session, QString::fromLatin1(platformName), out);
    ASSERT_TRUE(receiver.waitReady()) << "the receiver did not get the focus; sway's log:\n" << s_session->logTail();

    QString sent;
    qsizetype characters = 0;
    QElapsedTimer clock;
    clock.start();
    // Bursts go back to back. sendMs measures only the send calls, while arrivedMs also covers the
    // wait for the receiver.
    for (const QString &burst : c.bursts) {
        ASSERT_NO_THROW(s_keyboard->send(burst));
        sent += burst;
        // Counts code points, not UTF-16 units.
        characters += burst.toUcs4().size();
    }
    const qint64 sendMs = clock.elapsed();
    const QString want = recorded(sent);
    const QString got = receiver.waitFor(want);
    const qint64 arrivedMs = clock.elapsed();
    recordComparison(QString::fromStdString(std::string(platformName) + "_" + c.name), want, got);

    std::cout << "[ figures  ] " << platformName << ' ' << c.name << ": " << characters << " characters, sent in "
              << sendMs << " ms, received in " << arrivedMs << " ms ("
              << (arrivedMs > 0 ? characters * 1000 / arrivedMs : characters) << " chars/s)\n";
    if (got != want) {
        qsizetype at = 0;
        // Finds the first differing index, so the message can show 20 characters from there on
        // each side.
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        FAIL() << "first difference at " << at << " of " << want.size() << ": want \""
               << want.mid(at, 20).toStdString() << "\", got \"" << got.mid(at, 20).toStdString()
               << "\"; sway's log:\n" << s_session->logTail();
    }
}

std::string caseName(const ::testing::TestParamInfo<WaylandKeyboardTyping::ParamType> &info)
{
    // Builds the instance name from platform and case, such as "wayland_Ascii".
    return std::string(info.param.platform) + "_" + info.param.what.name;
}

INSTANTIATE_TEST_SUITE_P(Sway, WaylandKeyboardTyping, ::testing::ValuesIn(typings()), caseName);

TEST(WaylandKeyboard, TypesLiterallyWhileTheUserHoldsShiftWithCapsLockOn)
{
    SCNFERRY_NEEDS_TOOL("sway");
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.error().toStdString();
    const QByteArray socket = session.value("WAYLAND_DISPLAY").toLocal8Bit();
    QString why;
    auto keyboard = session.createKeyboard(&why);
    ASSERT_TRUE(keyboard) << why.toStdString();
    // The user's keyboard is added after the program's keyboard exists.
    UserKeyboard user(socket);
    ASSERT_TRUE(user.ready());

    const QString text = QStringLiteral("abc XYZ äÄß Ω 中 Mixed 123 !@#") + QChar(0x1D) + QStringLiteral("z\n");
    for (const char *platformName : {"wayland", "xcb"}) {
        SCOPED_TRACE(platformName);
        Receiver receiver(session, QString::fromLatin1(platformName),
                          session.value("SWAY_DIR") + QStringLiteral("/home/shift-") + QString::fromLatin1(platformName));
        ASSERT_TRUE(receiver.waitReady());
        // Shift and Caps Lock are asserted afresh before each platform's receiver is typed into.
        ASSERT_TRUE(user.holdShiftWithCapsLock());
        ASSERT_NO_THROW(keyboard->send(text));
        // The user's key "1" afterwards gives "!": Shift really is held on
        // the seat, and typing left the user's keyboard state alone.
        ASSERT_TRUE(user.tap(2));
        // The user taps "1" (evdev 2) after the text with Shift held, so it records as '!'. Caps
        // Lock doesn't change digits.
        const QString want = recorded(text) + u'!';
        const QString got = receiver.waitFor(want);
        recordComparison(QString::fromStdString(std::string("ShiftWithCapsLock_") + platformName), want, got);
        EXPECT_EQ(got.toStdString(), want.toStdString());
    }
}

// The program's end during a long (paced) burst: a stop from another thread
// ends it between two strokes; what arrived is exactly the start of the
// burst, and the user's next key is a plain "3", nothing held or repeating.
TEST(WaylandKeyboard, StopFromAnotherThreadEndsALongBurstCleanly)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sway")).isEmpty())
        GTEST_SKIP() << "sway is not installed";
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.error().toStdString();
    QString why;
    auto keyboard = session.createKeyboard(&why);
    ASSERT_TRUE(keyboard) << why.toStdString();
    UserKeyboard user(session.value("WAYLAND_DISPLAY").toLocal8Bit());
    ASSERT_TRUE(user.ready());
    const QString out = session.value("SWAY_DIR") + QStringLiteral("/home/stop");
    Receiver receiver(session, QStringLiteral("wayland"), out);
    ASSERT_TRUE(receiver.waitReady());

    QString burst = mixed(20000).remove(u'\r').remove(u'\n'); // one recorded character each
    std::atomic<bool> returned{false};
    // send runs on its own thread because the stop must come from another thread while it is busy.
    // A RuntimeError is turned into a test failure there, since an exception can't leave the
    // thread.
    std::thread typing([&] {
        try {
            keyboard->send(burst);
        } catch (const core::RuntimeError &e) {
            ADD_FAILURE() << e.what();
        }
        returned = true;
    });
    const auto receivedSoFar = [&] {
        QFile file(out);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QDeadlineTimer deadline(60000);
    // Waits until 300 characters have arrived, send has returned, or 60 s have passed, whichever
    // comes first.
    while (receivedSoFar().size() < 300 && !returned && !deadline.hasExpired())
        QThread::msleep(10);
    keyboard->requestStop();
    // join makes sure send has returned before the user's marker key is typed.
    typing.join();
    EXPECT_TRUE(returned);

    // "3" (evdev 4) is not in the burst: it marks the end of what arrives.
    ASSERT_TRUE(user.tap(4));
    QString typed;
    deadline.setRemainingTime(60000);
    // Polls for up to 60 s until the file ends with the marker.
    while (!(typed = receivedSoFar()).endsWith(u'3') && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_TRUE(typed.endsWith(u'3')) << typed.right(40).toStdString();
    typed.chop(1);
    // Each burst character records as exactly one character, so what arrived must equal the start
    // of the burst of the same length.
    const QString want = recorded(burst.left(typed.size()));
    // Fewer than all 20000 characters shows the stop cut the burst short.
    EXPECT_LT(typed.size(), burst.size()) << "the whole burst was typed";
    EXPECT_EQ(typed.toStdString(), want.toStdString());
}

TEST(WaylandKeyboard, RefusesWithoutAWaylandSession)
{
    // Unset and empty are told apart by isNull() when the variable is restored.
    const QByteArray saved = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QString why;
    // With the variable unset, creation fails with a reason naming it.
    EXPECT_EQ(platform::createWaylandKeyboard(&why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("WAYLAND_DISPLAY"))) << why.toStdString();

    // A path to no socket must also fail, with some reason.
    qputenv("WAYLAND_DISPLAY", "/nonexistent/wayland-socket");
    why.clear();
    EXPECT_EQ(platform::createWaylandKeyboard(&why), nullptr);
    EXPECT_FALSE(why.isEmpty());
    if (saved.isNull())
        qunsetenv("WAYLAND_DISPLAY");
    else
        qputenv("WAYLAND_DISPLAY", saved);
}

TEST(WaylandKeyboard, ReportsTheLostCompositorAsKeyboardFailed)
{
    SCNFERRY_NEEDS_TOOL("sway");
    SwaySession session;
    ASSERT_TRUE(session.start()) << session.error().toStdString();
    QString why;
    auto keyboard = session.createKeyboard(&why);
    ASSERT_TRUE(keyboard) << why.toStdString();
    EXPECT_EQ(keyboard->name(), QStringLiteral("wayland"));
    // A first send must succeed, so the later failure comes from the lost compositor and not from
    // setup.
    EXPECT_NO_THROW(keyboard->send(u"ok"));

    // stop() also clears the session's variables, so its destructor does nothing later.
    session.stop();
    try {
        keyboard->send(u"lost");
        FAIL() << "typing into a stopped compositor succeeded";
    } catch (const core::RuntimeError &e) {
        // The error must carry KeyboardFailed and a description mentioning Wayland.
        EXPECT_EQ(e.number(), core::err::KeyboardFailed);
        EXPECT_TRUE(platform::qtext(e.description()).contains(QStringLiteral("Wayland"))) << platform::qtext(e.description()).toStdString();
    }
}

} // namespace
