// SPDX-License-Identifier: MIT
// The paste's pipe as a window reads it: the keys after a paste may go only
// once the reader has closed its end.
#include "platform/keyboard/remote/paste_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform::remote;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A reader in a process of its own, as a window is: it reads the pipe to
// its end, then holds its end open until told to let go (a byte on `hold`).
struct Reader {
    pid_t pid = -1;
    int pipeWrite = -1;
    int release = -1;

    Reader()
    {
        int data[2];
        int hold[2];
        if (::pipe(data) != 0 || ::pipe(hold) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            ::close(data[1]);
            ::close(hold[1]);
            char buffer[256];
            while (::read(data[0], buffer, sizeof buffer) > 0) {
            }
            (void)::read(hold[0], buffer, 1);
            ::_exit(0);
        }
        ::close(data[0]);
        ::close(hold[0]);
        pipeWrite = data[1];
        release = hold[1];
        ::fcntl(pipeWrite, F_SETFL, ::fcntl(pipeWrite, F_GETFL) | O_NONBLOCK);
    }
    void letGo() const { (void)::write(release, "x", 1); }
    ~Reader()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (release >= 0)
            ::close(release);
    }
};

} // namespace

TEST(PastePipe, WaitsUntilTheReaderHasClosedItsEnd)
{
    Reader reader;
    ASSERT_GT(reader.pid, 0);
    ASSERT_TRUE(writeAll(reader.pipeWrite, QByteArrayLiteral("x\u00c4y"), Clock::now() + 5s));
    ASSERT_TRUE(drained(reader.pipeWrite, Clock::now() + 5s));

    auto closed = std::async(std::launch::async, [&] {
        return closeAndAwaitReaders(reader.pipeWrite, Clock::now() + 10s);
    });
    // Read to the end, its end still open: the text may not be in yet.
    EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout);
    reader.letGo();
    ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(closed.get());
}

TEST(PastePipe, GivesUpOnAReaderThatNeverLetsGo)
{
    Reader reader;
    ASSERT_GT(reader.pid, 0);
    EXPECT_FALSE(closeAndAwaitReaders(reader.pipeWrite, Clock::now() + 50ms));
}

// Under GNOME the window's pipe is found as one that mutter holds since the
// paste key and another process holds too.
TEST(PastePipe, FindsWhoHoldsAPipe)
{
    Reader reader;
    ASSERT_GT(reader.pid, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(reader.pipeWrite, &st), 0);
    const std::string link = "pipe:[" + std::to_string(st.st_ino) + "]";
    const std::string pid = std::to_string(reader.pid);

    const std::vector<std::string> ofReader = pipesOf(pid);
    EXPECT_NE(std::find(ofReader.begin(), ofReader.end(), link), ofReader.end());
    EXPECT_EQ(pipeHolders(link), std::vector<std::string>{pid}); // never ourselves
    EXPECT_TRUE(pipeHolders(link, pid).empty());
    EXPECT_FALSE(awaitPipeClosed({pid}, link, Clock::now() + 20ms));
}
