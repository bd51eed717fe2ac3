/*
 * Tests waiting for one or two sources, where a source is an event or a readable descriptor. The
 * cases cover which source is reported, what a wait consumes, and how time-outs and bad
 * descriptors come back. When both sources are ready the first argument wins, so several tests
 * swap the arguments to tell priority from readiness.
 */
#include "platform/wait.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/event.h"
#include "platform/wait_until.h"

namespace {

using oxqel::Event;
using oxqel::EventReset;
using oxqel::kWaitInfinite;
using oxqel::ReadableFd;
using oxqel::WaitForEither;
using oxqel::WaitForOne;
using oxqel::WaitResult;
using oxqel::test::kGenerousMs;
using oxqel::test::kShortMs;

// A connected pair of stream sockets, closed at the end of the test.
class SocketPair {
public:
    // Uses EXPECT because the ASSERT macros return from the function, which a constructor does not
    // allow.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
    ~SocketPair() {
        for (int fd : fds_) {
            if (fd >= 0) close(fd);
        }
    }
    int reader() const { return fds_[0]; }
    void Send() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
    void CloseWriter() {
        close(fds_[1]);
        // Marks the end as closed, so the destructor does not close a number that may have been
        // given out again.
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST(WaitTest, EitherReportsWhichEventWasSignalled) {
    struct Case {
        const char* name;
        bool first, second;
        WaitResult expected;
    };
    const Case cases[] = {
        {"neither", false, false, WaitResult::kTimeout},
        {"first", true, false, WaitResult::kFirst},
        {"second", false, true, WaitResult::kSecond},
        {"both", true, true, WaitResult::kFirst},
    };
    for (EventReset kind : {EventReset::kManual, EventReset::kAuto}) {
        for (const Case& c : cases) {
            // New events for each case, since a successful wait uses up an auto-reset signal and
            // would change the next case.
            Event a(kind, c.first), b(kind, c.second);
            EXPECT_EQ(WaitForEither(a, b, kShortMs), c.expected) << c.name;
        }
    }
}

TEST(WaitTest, EitherConsumesOnlyTheReportedAutoResetSignal) {
    Event a(EventReset::kAuto, true), b(EventReset::kAuto, true);
    // Both are set. The first wait must take only a, so that b is still there for the second; the
    // third finds nothing left.
    EXPECT_EQ(WaitForEither(a, b, 0), WaitResult::kFirst);
    EXPECT_EQ(WaitForEither(a, b, 0), WaitResult::kSecond);
    EXPECT_EQ(WaitForEither(a, b, 0), WaitResult::kTimeout);
}

TEST(WaitTest, EventBesideSocketReportsWhichIsReady) {
    SocketPair pair;
    ReadableFd socket(pair.reader());
    Event stop(EventReset::kManual);

    EXPECT_EQ(WaitForEither(socket, stop, kShortMs), WaitResult::kTimeout);
    pair.Send();
    // The byte is never read, so the socket stays readable for the waits that follow.
    EXPECT_EQ(WaitForEither(socket, stop, kShortMs), WaitResult::kFirst);
    EXPECT_EQ(WaitForEither(stop, socket, kShortMs), WaitResult::kSecond);
    stop.Set();
    // Both are ready now, and stop is reported because it comes first.
    EXPECT_EQ(WaitForEither(stop, socket, kShortMs), WaitResult::kFirst);
}

TEST(WaitTest, SocketBecomingReadableEndsAWaitForEver) {
    SocketPair pair;
    ReadableFd socket(pair.reader());
    Event stop(EventReset::kManual);
    std::thread sender([&] { pair.Send(); });
    // The byte may arrive before or during the wait; either way it must end.
    EXPECT_EQ(WaitForEither(stop, socket, kWaitInfinite), WaitResult::kSecond);
    sender.join();
}

TEST(WaitTest, ClosedPeerCountsAsReadable) {
    SocketPair pair;
    ReadableFd socket(pair.reader());
    pair.CloseWriter();
    // At end of file a read returns at once with 0 bytes, so the descriptor counts as readable
    // though no data came.
    EXPECT_EQ(WaitForOne(socket, kGenerousMs), WaitResult::kFirst);
}

TEST(WaitTest, InvalidDescriptorFailsTheWait) {
    Event event(EventReset::kManual);
    ASSERT_GE(event.WaitFd(), 0);  // made now, so that it cannot take a number closed below
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    struct Case {
        const char* name;
        int fd;
    };
    // The two cases fail in different ways underneath: poll reports a closed number as invalid but
    // skips a negative one, yet both must come back as EBADF.
    for (const Case& c : {Case{"closed", fds[0]}, Case{"negative", -1}}) {
        ReadableFd bad(c.fd);
        uint32_t error = 0;
        EXPECT_EQ(WaitForEither(event, bad, kShortMs, &error), WaitResult::kFailed) << c.name;
        EXPECT_EQ(error, static_cast<uint32_t>(EBADF)) << c.name;
    }
}

}  // namespace
