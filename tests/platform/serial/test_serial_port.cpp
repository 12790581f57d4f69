// SPDX-License-Identifier: MIT
#include "platform/qt_text.h"
#include "core/error.h"
#include "platform/serial/serial_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <vector>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

using platform::MSComm;
using core::RuntimeError;
using platform::SerialSettings;
namespace err = core::err;

namespace {

// Both ends of a pseudo terminal: the slave stands for the scanner's port,
// the test writes into the master.
class Pty {
public:
    // openpty writes the slave's path into name. If it fails, m_path stays empty, and
    // SerialPortTest::SetUp checks for exactly that.
    Pty()
    {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0)
            m_path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        // closeMaster sets m_master to -1 after closing. A test that already closed the master
        // therefore closes nothing twice here.
        closeMaster();
        if (m_slave >= 0)
            ::close(m_slave);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const QString &path() const { return m_path; }
    void write(const QByteArray &bytes) const
    {
        // ASSERT_EQ inside this void helper returns only from write(), not from the test. The
        // caller goes on after a failed write and fails later on its own checks.
        ASSERT_EQ(::write(m_master, bytes.constData(), static_cast<size_t>(bytes.size())), bytes.size());
    }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        // Resetting to -1 makes a second call, and the destructor after it, do nothing.
        m_master = -1;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_path;
};

// Runs the event loop until `done` holds or the deadline passes.
bool pumpUntil(const std::function<bool()> &done, int ms = 5000)
{
    // done is checked before the first wait, so a condition that already holds returns true
    // without running the loop. False comes only from the deadline, which defaults to 5000 ms.
    QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the blocking wait so the deadline is seen
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int errorNumberOf(const std::function<void()> &f)
{
    // Returns the number carried by a thrown RuntimeError, or 0 when f returns normally. Any other
    // exception type passes through.
    try {
        f();
    } catch (const core::RuntimeError &e) {
        return e.number();
    }
    return 0;
}

void configure(MSComm &c, const QString &path)
{
    // All tests use 9600 baud, no parity, 8 data bits and 1 stop bit. InputLen 0 makes input()
    // take everything waiting, as the burst test shows by reading all 16 characters at once.
    // RThreshold 1 keeps receive events on; the loss test sets it to 0 to turn them off.
    c.setDevicePath(path);
    c.setSettings(QStringLiteral("9600,N,8,1"));
    c.setInputLen(0);
    c.setRThreshold(1);
    c.setInBufferSize(1024);
}

// Opens the port with every received text appended to `received`.
void openCollecting(MSComm &c, const QString &path, QString &received)
{
    configure(c, path);
    // The slot captures c and received by reference, and both live in the calling test's scope for
    // as long as c can emit. Each OnComm drains all waiting text into received.
    QObject::connect(&c, &MSComm::OnComm, [&c, &received] { received += c.input(); });
    c.setPortOpen(true);
}

// Sets SCNFERRY_ENCODING for one test and restores it.
class EncodingVariable {
public:
    // The old value and whether the variable existed are read in the initializer list, before
    // qputenv runs. The destructor can then restore an unset variable as unset rather than as
    // empty.
    explicit EncodingVariable(const char *value) : m_old(qgetenv(kName)), m_wasSet(qEnvironmentVariableIsSet(kName))
    {
        qputenv(kName, value);
    }
    ~EncodingVariable()
    {
        if (m_wasSet)
            qputenv(kName, m_old);
        else
            qunsetenv(kName);
    }
    EncodingVariable(const EncodingVariable &) = delete;
    EncodingVariable &operator=(const EncodingVariable &) = delete;

private:
    static constexpr const char *kName = "SCNFERRY_ENCODING";
    QByteArray m_old;
    bool m_wasSet;
};

struct SerialPortTest : testing::Test {
    // An empty path would be configured as the device, so the test stops at once when openpty
    // failed. The fixture's members, this guard included, are built before SetUp and before the
    // test body creates any MSComm.
    void SetUp() override { ASSERT_FALSE(pty.path().isEmpty()) << "openpty failed"; }
    Pty pty;
    // The expectations below are Western; the machine's locale must not decide.
    EncodingVariable encoding{"windows-1252"};
};

// --- settings -------------------------------------------------------------

TEST(SerialSettingsText, AcceptsAndRejects)
{
    using SB = SerialSettings::StopBits;
    struct Row {
        const char *text;
        bool valid;
        // These defaults fill the rejected rows. Their fields are never compared, because the loop
        // continues as soon as parsing fails.
        std::int32_t baud = 0;
        char parity = 0;
        int data = 0;
        SB stop = SB::One;
    };
    // 2147483647 is accepted and one more is not; zero, a sign and an inner space are refused.
    // Parity is matched case-insensitively and stored in upper case ('e' gives 'E'). Stop bits
    // accept 1, 1.5 and 2 but not 1.0 or 3. Spaces around each field are ignored.
    const Row rows[] = {
        {"9600,N,8,1", true, 9600, 'N', 8, SB::One},
        {"115200,e,7,2", true, 115200, 'E', 7, SB::Two},
        {"250000,M,5,1.5", true, 250000, 'M', 5, SB::OneAndHalf},
        {"12345,s,6,1", true, 12345, 'S', 6, SB::One},
        {" 9600 , o , 8 , 1 ", true, 9600, 'O', 8, SB::One},
        {"2147483647,N,8,1", true, 2147483647, 'N', 8, SB::One},
        {"2147483648,N,8,1", false}, {"0,N,8,1", false}, {"-9600,N,8,1", false},
        {"96 00,N,8,1", false}, {"9600,X,8,1", false}, {"9600,NO,8,1", false},
        {"9600,N,4,1", false}, {"9600,N,9,1", false}, {"9600,N,8,3", false},
        {"9600,N,8,1.0", false}, {"9600,N,8", false}, {"9600,N,8,1,", false},
        {"", false}, {"9600,,8,1", false}, {"+9600,N,8,1", false},
        {"9600,\xc5\xbf,8,1", false}, // U+017F, which Unicode upper-cases to S
    };
    for (const Row &r : rows) {
        const auto s = core::parseSerialSettings(core::fromUtf8(r.text));
        // ASSERT stops at the first row whose validity differs, so the field checks below never
        // read an empty optional.
        ASSERT_EQ(s.has_value(), r.valid) << r.text;
        if (!s)
            continue;
        EXPECT_EQ(s->baudRate, r.baud) << r.text;
        EXPECT_EQ(s->parity, r.parity) << r.text;
        EXPECT_EQ(s->dataBits, r.data) << r.text;
        EXPECT_EQ(s->stopBits, r.stop) << r.text;
    }
    MSComm c;
    // A rejected text throws InvalidPropertyValue and leaves the settings as they were. The
    // expected 9600,N,8,1 is what this freshly built MSComm reports.
    EXPECT_EQ(errorNumberOf([&] { c.setSettings(QStringLiteral("9600,Q,8,1")); }), core::err::InvalidPropertyValue);
    EXPECT_EQ(c.settings(), QStringLiteral("9600,N,8,1")) << "a rejected text must not replace the settings";
}

TEST(SerialSettingsText, TailWaitCoversFourCharactersButNotLessThanAdapterLatency)
{
    // Worked numbers: 1200,N,8,1 sends 10 bits per character, so 4 characters take 40/1200 s,
    // about 33.3 ms, which comes out as 34. 300,E,7,2 sends 11 bits, so 44/300 s, about 146.7 ms,
    // gives 147. At 9600 and 115200 baud the time is under 20 ms, so 20 applies. At 1 baud 40 s
    // would be due, yet 5000 is expected.
    const auto wait = [](const char *text) { return core::tailWaitMs(*core::parseSerialSettings(core::fromUtf8(text))); };
    EXPECT_EQ(wait("115200,N,8,1"), 20);
    EXPECT_EQ(wait("9600,N,8,1"), 20);
    EXPECT_EQ(wait("1200,N,8,1"), 34);  // 4 x 10 bits
    EXPECT_EQ(wait("300,E,7,2"), 147);  // 4 x 11 bits
    EXPECT_EQ(wait("1,N,8,1"), 5000);
}

TEST(SerialOpenFailure, SystemErrorsMapToNumbersAUserCanActOn)
{
    const QString port = QStringLiteral("COM3");
    struct Row { int error; int number; const char *mentions; };
    const Row rows[] = {
        {ENOENT, core::err::PortInvalid, "Invalid port number"},
        {ENXIO, core::err::PortInvalid, "Invalid port number"},
        {EBUSY, core::err::PortAlreadyOpen, "COM3 is in use by another program"},
        {EACCES, core::err::PortPermission, "usermod -aG uucp"},
        {EPERM, core::err::PortPermission, "Permission denied"},
        {EINVAL, core::err::PortOpenFailed, "COM3"},
    };
    for (const Row &r : rows) {
        // The third argument is the group that owns the device node. For EACCES it shows up in the
        // hint as usermod -aG uucp; with root as the owner, the hint names dialout instead.
        const core::RuntimeError e = platform::openFailure(r.error, port, QStringLiteral("uucp"));
        EXPECT_EQ(e.number(), r.number) << r.error;
        EXPECT_TRUE(platform::qtext(e.description()).contains(QLatin1String(r.mentions))) << e.what();
    }
    // A root-owned node says nothing useful about the group to join.
    EXPECT_TRUE(platform::qtext(platform::openFailure(EACCES, port, QStringLiteral("root")).description()).contains(u"dialout"));
}

// --- opening --------------------------------------------------------------

TEST(SerialOpen, PortsThatDoNotExistAreInvalid)
{
    // Port numbers 0, -1 and 32000 give PortInvalid and leave the port closed.
    for (const std::int16_t n : {std::int16_t(0), std::int16_t(-1), std::int16_t(32000)}) {
        MSComm c;
        c.setCommPort(n);
        EXPECT_EQ(errorNumberOf([&] { c.setPortOpen(true); }), core::err::PortInvalid) << n;
        EXPECT_FALSE(c.portOpen());
    }
    MSComm c;
    // A path that does not exist is also PortInvalid, the same number ENOENT gives in openFailure.
    c.setDevicePath(QStringLiteral("/dev/no-such-scanner"));
    EXPECT_EQ(errorNumberOf([&] { c.setPortOpen(true); }), core::err::PortInvalid);
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceIsBusyUnderAnyName)
{
    MSComm first;
    configure(first, pty.path());
    first.setPortOpen(true);

    // The symlink reaches the same pty under another name. Busy detection must therefore go by the
    // device, not by the path string.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("scanner"));
    ASSERT_TRUE(QFile::link(pty.path(), link));
    for (const QString &name : {pty.path(), link}) {
        MSComm second;
        configure(second, name);
        EXPECT_EQ(errorNumberOf([&] { second.setPortOpen(true); }), core::err::PortAlreadyOpen) << name.toStdString();
        EXPECT_FALSE(second.portOpen());
    }

    // first is closed here so that only the flock below can make the next open fail.
    first.setPortOpen(false);
    {
        // Another program holding the device with flock(), as terminal
        // programs do; root gets past TIOCEXCL, so this lock is what counts.
        const int fd = ::open(pty.path().toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        // LOCK_NB makes the test fail at once, instead of blocking, when the lock cannot be taken.
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        MSComm other;
        configure(other, link);
        EXPECT_EQ(errorNumberOf([&] { other.setPortOpen(true); }), core::err::PortAlreadyOpen);
        ::close(fd);
    }
    // Both first and the descriptor holding the flock are closed by now, so opening through the
    // link must succeed.
    MSComm third;
    configure(third, link);
    EXPECT_NO_THROW(third.setPortOpen(true)) << "closing must release the lock";
}

// --- receiving ------------------------------------------------------------

TEST_F(SerialPortTest, BurstArrivesWithOnCommAndIsTakenWhole)
{
    MSComm c;
    configure(c, pty.path());
    int events = 0;
    QObject::connect(&c, &MSComm::OnComm, [&] { ++events; });
    c.setPortOpen(true);
    // Setting the count to zero discards anything already waiting, so the counts below see only
    // this burst.
    c.setInBufferCount(0);

    // 17 bytes become 16 characters: 14 for the digits and CR, 1 for C3 A4 (U+00E4) and 1 for the
    // NUL. inBufferCount therefore counts decoded characters, not bytes.
    pty.write(QByteArray("4006381333931\r\xC3\xA4\0", 17));
    ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() == 16; }));
    ASSERT_TRUE(pumpUntil([&] { return events > 0; }));
    // With InputLen 0, input() takes all 16 characters, which leaves the count at 0.
    EXPECT_EQ(c.commEvent(), platform::comm::EvReceive);
    EXPECT_EQ(c.input(), QString::fromUtf8("4006381333931\r\xC3\xA4\0", 17));
    EXPECT_EQ(c.inBufferCount(), 0);
}

TEST_F(SerialPortTest, InputLenLimitsOneRead)
{
    MSComm c;
    configure(c, pty.path());
    c.setPortOpen(true);
    // A new InputLen applies to the next input(): the six waiting characters come out as 4 and
    // then 2.
    c.setInputLen(4);
    pty.write("abcdef");
    ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() == 6; }));
    EXPECT_EQ(c.input(), QStringLiteral("abcd"));
    EXPECT_EQ(c.input(), QStringLiteral("ef"));

    // A character outside the BMP is never cut in half.
    c.setInputLen(3);
    // The count of 5 is in UTF-16 units: 2 for ab, 2 for the surrogate pair and 1 for c. With
    // InputLen 3, taking a, b and half the pair would split a character, so the first read stops
    // at 2 and the next read takes the remaining 3.
    pty.write("ab\xF0\x9F\x98\x80" "c");
    ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() == 5; }));
    EXPECT_EQ(c.input(), QStringLiteral("ab"));
    EXPECT_EQ(c.input(), QString::fromUtf8("\xF0\x9F\x98\x80" "c"));
}

TEST_F(SerialPortTest, SettingInBufferCountZeroDiscardsWaitingText)
{
    MSComm c;
    configure(c, pty.path());
    c.setPortOpen(true);
    // The count reaches 5 and not 6, because the decoder still holds C3 as a possible lead byte.
    pty.write("stale\xC3");
    ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() >= 5; }));
    c.setInBufferCount(0);
    EXPECT_EQ(c.inBufferCount(), 0);
    // Six characters: 0xA4 decoded alone under the windows-1252 fallback, then the five of fresh.
    pty.write("\xA4" "fresh");
    ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() == 6; }));
    // The held lead byte went with the discarded text: 0xA4 stands alone.
    EXPECT_EQ(c.input(), QString::fromUtf8("\xC2\xA4" "fresh"));
}

TEST_F(SerialPortTest, IncompleteTailComesAsCp1252WithItsOwnOnComm)
{
    MSComm c;
    configure(c, pty.path());
    QStringList reads;
    QObject::connect(&c, &MSComm::OnComm, [&] { reads << c.input(); });
    c.setPortOpen(true);
    // E2 82 is an unfinished UTF-8 sequence. After the tail wait it comes out as U+00E2 U+201A in
    // windows-1252, which is C3 A2 E2 80 9A in the expected UTF-8.
    pty.write("A\xE2\x82");
    ASSERT_TRUE(pumpUntil([&] { return reads.join(QString()) == QString::fromUtf8("A\xC3\xA2\xE2\x80\x9A"); }))
        << reads.join(u'|').toStdString();
    EXPECT_EQ(reads.first(), QStringLiteral("A")) << "the held tail must not hold back the text before it";
}

TEST_F(SerialPortTest, ClosedPortDeliversNothing)
{
    MSComm c;
    configure(c, pty.path());
    c.setPortOpen(true);
    // After closing, the pty still accepts the write, but one round of events must deliver
    // nothing, and input() returns empty without throwing.
    c.setPortOpen(false);
    EXPECT_FALSE(c.portOpen());
    pty.write("late");
    QCoreApplication::processEvents();
    EXPECT_EQ(c.inBufferCount(), 0);
    EXPECT_EQ(c.input(), QString());
}

// --- device loss ----------------------------------------------------------

TEST(SerialPortLoss, LostDeviceIsThrownOnceAfterTheTextBeforeIt)
{
    // Reading, or holding back because the typing lags: the loss comes
    // either way, after the text, the bytes the decoder held included.
    for (const bool held : {false, true}) {
        // SCOPED_TRACE labels every failure in this iteration with the case that ran.
        SCOPED_TRACE(held ? "reading held" : "reading");
        // Each iteration needs a fresh pty, because closeMaster below ends the device for good.
        Pty pty;
        MSComm c;
        configure(c, pty.path());
        // Reads like the receive loop: everything waiting, then the failure.
        QStringList texts;
        std::vector<QString> failures;
        int events = 0;
        // Each OnComm reads once. The DeviceLost thrown by input() is recorded here instead of
        // leaving the slot.
        QObject::connect(&c, &MSComm::OnComm, [&] {
            ++events;
            try {
                texts << c.input();
            } catch (const core::RuntimeError &e) {
                EXPECT_EQ(e.number(), core::err::DeviceLost);
                failures.push_back(platform::qtext(e.description()));
            }
        });
        // No receive events: the text is still waiting when the device goes.
        c.setRThreshold(0);
        c.setPortOpen(true);
        // Both values of held must lead to the same order: all waiting text first, then the loss.
        c.setReadingHeld(held);
        EXPECT_EQ(c.readingHeld(), held);
        // before gives 6 characters; the trailing C3 stays in the decoder and is not counted.
        pty.write("before\xC3");
        ASSERT_TRUE(pumpUntil([&] { return c.inBufferCount() == 6; }));
        // Closing the master hangs up the slave side that MSComm has open.
        pty.closeMaster();

        ASSERT_TRUE(pumpUntil([&] { return !failures.empty(); }));
        // Exactly one failure with this text, which shows the loss is thrown only once.
        EXPECT_EQ(failures, std::vector<QString>{QStringLiteral("the device was disconnected")});
        // The held C3 is flushed as windows-1252 U+00C3 before the loss is reported.
        EXPECT_EQ(texts.join(QString()), QStringLiteral("before\u00C3"));
        EXPECT_FALSE(c.portOpen());
        // The loss both closes the port and clears readingHeld.
        EXPECT_FALSE(c.readingHeld());

        // No storm of events from the hung-up descriptor afterwards.
        const int seen = events;
        // The condition never holds, so this only runs events for 200 ms, and its false result is
        // ignored.
        pumpUntil([] { return false; }, 200);
        EXPECT_EQ(events, seen);
        // On the port the loss closed, input() returns without throwing.
        EXPECT_NO_THROW(c.input());
    }
}

// --- encodings ------------------------------------------------------------

TEST(SerialEncoding, UnknownEncodingIsAStartUpErrorNamingTheVariable)
{
    // The three values fail for different reasons: an unknown name, a code page that is not
    // ASCII-based, and one that uses escape sequences.
    for (const char *value : {"no-such-code-page", "UTF-16", "ISO-2022-JP"}) {
        EncodingVariable encoding(value);
        try {
            // The error must come from constructing MSComm, so the variable is read when the
            // object is built, not when it opens.
            MSComm c;
            ADD_FAILURE() << value << " was accepted";
        } catch (const core::RuntimeError &e) {
            EXPECT_EQ(e.number(), core::err::InvalidPropertyValue) << value;
            EXPECT_TRUE(platform::qtext(e.description()).startsWith(QStringLiteral("SCNFERRY_ENCODING=%1:").arg(QLatin1String(value))))
                << e.what();
        }
    }
}

TEST_F(SerialPortTest, LegacyScanSplitInsideACharacterArrivesWhole)
{
    // The local guard overrides the fixture's windows-1252. It is declared before c so that c is
    // constructed under Shift_JIS, and it is restored first when the test ends.
    EncodingVariable sjis("Shift_JIS");
    MSComm c;
    QString received;
    openCollecting(c, pty.path(), received);
    // The cut falls inside the second kanji; the line is legacy from its
    // first byte on, so the first one goes at once.
    pty.write("\x93\x8C\x8B");
    // E6 9D B1 is the UTF-8 of the first kanji. It must arrive while 8B, the start of the second,
    // is still held.
    ASSERT_TRUE(pumpUntil([&] { return received == QString::fromUtf8("\xE6\x9D\xB1"); })) << received.toStdString();
    pty.write("\x9E\r");
    ASSERT_TRUE(pumpUntil([&] { return received.endsWith(u'\r'); }));
    EXPECT_EQ(received, QString::fromUtf8("\xE6\x9D\xB1\xE4\xBA\xAC\r"));
}

TEST_F(SerialPortTest, LeadByteEndingTheLineComesAfterTheWaitAndTheNextLineIsDecidedAfresh)
{
    EncodingVariable sjis("Shift_JIS");
    MSComm c;
    QString received;
    openCollecting(c, pty.path(), received);
    // The trailing 0x93 is a lead byte with nothing after it. After the tail wait it comes out as
    // U+FFFD (EF BF BD in UTF-8) without any CR.
    pty.write("\x93\x8C\x93");
    ASSERT_TRUE(pumpUntil([&] { return received.endsWith(QChar::ReplacementCharacter); })) << received.toStdString();
    EXPECT_EQ(received, QString::fromUtf8("\xE6\x9D\xB1\xEF\xBF\xBD"));
    // C3 A4 would be two half-width katakana on a Shift_JIS line; the line
    // ended with the wait, and this one is UTF-8.
    pty.write("\xC3\xA4\r");
    ASSERT_TRUE(pumpUntil([&] { return received.endsWith(u'\r'); }));
    // The new line is read as UTF-8 and gives U+00E4, because the wait ended the Shift_JIS line
    // before it.
    EXPECT_TRUE(received.endsWith(QString::fromUtf8("\xC3\xA4\r"))) << received.toStdString();
}

} // namespace
