#include <gtest/gtest.h>
#include <oxqel/error_codes.h>
#include <oxqel/texts.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/failing_allocation.h"
#include "texts/env_guard.h"

namespace oxqel {
namespace {

struct Case {
    uint32_t code;
    const char* text;
};

// Every code the library, its ports, its driver control and the router return, with its text.
constexpr Case kReturnedCodes[] = {
    {kErrNoError, "no error (0x0)"},
    {1, "internal error (0x1)"},
    {kRovErrTargetPortNotFound, "target port not found (0x6)"},
    {kRovErrTargetMachineNotFound, "target machine not found (0x7)"},
    {kRovErrCommandNotHandled, "unknown rov command (0xB)"},
    {kRovErrSystemError, "win32 error (0xC)"},
    {kRovErrNotConnected, "rov port is not connected (0xD)"},
    {kRovErrInvalidLength, "invalid rov command length (0xE)"},
    {kRovErrInvalidNetId, "invalid rov net id (0xF)"},
    {kRovErrPortDisabled, "rov port is disabled, router down? (0x12)"},
    {kRovErrAlreadyConnected, "rov port is already connected (0x13)"},
    {kRovErrSyncSystem, "RovSync Win32 Error (0x14)"},
    {kRovErrSyncTimeout, "RovSync Timeout (0x15)"},
    {kRovErrSyncSendFailed, "RovSync internal Rov Error (0x16)"},
    {kRovErrSyncMapFull, "RovSync map full (0x17)"},
    {kRovErrMailboxFull, "ROUTER: mailbox full (0x502)"},
    {kRovErrPortInUse, "ROUTER: port already in use (0x506)"},
    {kRovErrPortNotRegistered, "ROUTER: port is not registered (0x507)"},
    {kRovErrNoMoreQueues, "ROUTER: no more queues (0x508)"},
    {kRovErrInvalidPort, "ROUTER: invalid port (0x509)"},
    {kRovErrRouterAccessDenied, "ROUTER: router not accessible to this user (0x50B)"},
    {kRovErrNoLinkToNode, "ROUTER: no link to the target node (0x50C)"},
    {kRovErrSourceNotHeld, "ROUTER: the sender does not hold the source port (0x50D)"},
    {kRovErrRouterNotActivated, "ROUTER: router is not activated (0x50A)"},
    {0x700, "generic error (0x700)"},
    {kQelErrServiceNotSupported, "service is not supported by server (0x701)"},
    {kQelErrInvalidIndexGroup, "invalid indexGroup (0x702)"},
    {0x703, "invalid indexOffset (0x703)"},
    {0x704, "reading/writing not permitted (0x704)"},
    {kQelErrInvalidSize, "parameter size not correct (0x705)"},
    {0x706, "invalid parameter value(s) (0x706)"},
    {0x707, "device is not in a ready state (0x707)"},
    {0x708, "device is busy (0x708)"},
    {kQelErrNoMemory, "out of memory (0x70A)"},
    {kQelErrInvalidParamValues, "invalid parameter value(s) (0x70B)"},
    {0x70C, "not found (files, ...) (0x70C)"},
    {0x70E, "objects do not match (0x70E)"},
    {0x70F, "object already exists (0x70F)"},
    {kQelErrSymbolNotFound, "symbol not found (0x710)"},
    {0x711, "symbol version invalid (0x711)"},
    {0x713, "QelTransMode not supported (0x713)"},
    {0x714, "Notification handle is invalid (0x714)"},
    {0x716, "no more notification handles (0x716)"},
    {0x717, "size for watch to big (0x717)"},
    {0x71E, "request is pending (0x71E)"},
    {0x721, "invalid array index (0x721)"},
    {0x722, "symbol not active -> release handle and try again (0x722)"},
    {0x723, "access denied (0x723)"},
    {kQelErrInvalidParamAtServiceCall, "invalid parameter at service call (0x741)"},
    {kQelErrTimeout, "timeout elapsed (0x745)"},
    {kQelErrWaitFailed, "error in win32 subsystem (0x746)"},
    {kQelErrInvalidTimeout, "internal error, please call tech support! (0x747)"},
    {0x748, "rov port not open (0x748)"},
    {kQelErrNotificationTableFull, "internal error in qel sync (0x751)"},
    {kQelErrNotificationHandleInvalid, "key not found in hash table (0x752)"},
    {kWinErrInvalidParameter, "invalid parameter (0x57)"},
    {kWinErrIoPending, "operation is pending (0x3E5)"},
    {kWinErrGenericFailure, "E_FAIL: Unspecified error (0x80004005)"},
    // errno numbers of the driver-control operations that no routing code shares.
    {ENAMETOOLONG, "File name too long (0x24)"},
    {ENOTCONN, "Transport endpoint is not connected (0x6B)"},
    {ECONNRESET, "Connection reset by peer (0x68)"},
    {ECONNREFUSED, "Connection refused (0x6F)"},
    {ETIMEDOUT, "Connection timed out (0x6E)"},
    {EALREADY, "Operation already in progress (0x72)"},
    {ECANCELED, "Operation canceled (0x7D)"},
};

class ResultTextTest : public testing::Test {
protected:
    void SetUp() override { env_.Use(nullptr, nullptr, "en_US.UTF-8"); }
    test::LocaleEnvGuard env_;
};

TEST_F(ResultTextTest, EveryReturnedCodeReadsItsText) {
    for (const Case& c : kReturnedCodes)
        EXPECT_EQ(std::string(QelGetResultText(c.code)), c.text) << std::hex << c.code;
}

// Every code gets a text before its hex, tables or not.
TEST_F(ResultTextTest, NoCodeIsLeftWithoutText) {
    auto check = [](uint32_t code) {
        char hex[16];
        std::snprintf(hex, sizeof hex, " (0x%X)", code);
        std::string text(QelGetResultText(code));
        ASSERT_GT(text.size(), std::strlen(hex)) << std::hex << code;
        ASSERT_EQ(text.substr(text.size() - std::strlen(hex)), hex) << text;
        ASSERT_NE(text[0], ' ') << text;
    };
    for (uint32_t code = 0; code <= 0x10000; ++code) check(code);
    for (uint32_t code :
         {0x80000000u, 0x80006000u, 0x98110701u, 0x98110745u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        check(code);
}

TEST_F(ResultTextTest, CodesWithoutAnyTableTextStillRead) {
    for (const Case& c : {Case{0x3E8, "unknown result code (0x3E8)"},
                          Case{0x20000, "unknown result code (0x20000)"},
                          Case{0xFFFFFFFF, "unknown result code (0xFFFFFFFF)"},
                          Case{0x98110745, "unknown result code (0x98110745)"}})
        EXPECT_EQ(std::string(QelGetResultText(c.code)), c.text) << std::hex << c.code;
}

TEST_F(ResultTextTest, OtherSourcesAndPrefixes) {
    for (const Case& c :
         {Case{0x98110701, "service is not supported by server (0x98110701)"},
          Case{0x80070057, "E_INVALIDARG: One or more arguments are invalid (0x80070057)"},
          Case{0x1008, "RTIME: internal error (SHUTDOWNTIMEOUT) (0x1008)"},
          Case{0x80006000, "PLC: error loading boot project (0x80006000)"},
          Case{0x600, "TASKERR: unknown task type (0x600)"},
          Case{0x715, "Notification client not registered (0x715)"}})
        EXPECT_EQ(std::string(QelGetResultText(c.code)), c.text) << std::hex << c.code;
}

TEST_F(ResultTextTest, StringTableTextsFollowTheUserLanguage) {
    env_.Use(nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ(std::string(QelGetResultText(0x742)), "polling list is empty (0x742)");
    env_.Use(nullptr, nullptr, "en_GB.UTF-8");
    EXPECT_EQ(std::string(QelGetResultText(0x742)), "connect list is empty (0x742)");
}

TEST_F(ResultTextTest, WithoutMemoryForTheStringTheTextIsEmpty) {
    CStringA text("untouched");
    {
        auto failing = test::FailingAllocations::After(0);
        text = QelGetResultText(kRovErrTargetPortNotFound);
    }
    EXPECT_TRUE(text.IsEmpty()) << text.GetString();
}

}  // namespace
}  // namespace oxqel
