// The pipe's life cycle, reserved operations, lock release on failure, output hooks and the
// pure-call handler.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/debug_output.h"
#include "pipe/Vorlane.h"
#include "platform/platform.h"
#include "vorlane/traffic_pipe.h"
#include "vorlane/wex_exception.h"

namespace {

// Checks how a pipe is created, refused a packet and deleted, and how the process-wide output
// hooks behave around it. The static callback gets its capture back through the context pointer
// and appends the text to a vector, which the tests compare with literals. Tests on PipeFoundation
// run with the debug hook already installed, so a line emitted during pipe creation is caught; the
// PipeOutputHooks tests install hooks themselves, since what happens without one is part of their
// subject.
struct DebugCapture {
    std::vector<std::string> lines;
    static void Callback(const char* text, void* context) {
        static_cast<DebugCapture*>(context)->lines.emplace_back(text);
    }
};

class PipeFoundation : public ::testing::Test {
  protected:
    void SetUp() override { IdsSetDebugOutput(DebugCapture::Callback, &capture); }
    void TearDown() override {
        IdsSetDebugOutput(nullptr, nullptr);
        // Installing a null callback leaves the hook in place, so it is cleared separately;
        // otherwise the next test would not start from the uninstalled state.
        g_idsDebugHook = nullptr;
        // The switch is process-wide. Resetting it here also covers a test that an ASSERT ended
        // early.
        platform::SetSocketStartupFailureForTest(false);
    }
    DebugCapture capture;
};

TEST_F(PipeFoundation, DebugLinesReachTheHostWithNewlineAndContext) {
    IdsEmitDebug("first");
    IdsEmitDebug(CInlineString("second"));
    ASSERT_EQ(capture.lines.size(), 2u);
    EXPECT_EQ(capture.lines[0], "first\n");
    EXPECT_EQ(capture.lines[1], "second\n");
}

TEST_F(PipeFoundation, NullCallbackKeepsTheHookAndSilences) {
    IdsSetDebugOutput(nullptr, nullptr);
    EXPECT_TRUE(IdsDebugHookInstalled());
    IdsEmitDebug("dropped");
    EXPECT_TRUE(capture.lines.empty());
}

TEST(PipeOutputHooks, DebugOutputBeforeInstallingIsDropped) {
    g_idsDebugHook = nullptr;
    IdsEmitDebug("nobody listens");
    DebugCapture capture;
    IdsSetDebugOutput(DebugCapture::Callback, &capture);
    IdsEmitDebug("heard");
    IdsSetDebugOutput(nullptr, nullptr);
    g_idsDebugHook = nullptr;
    EXPECT_EQ(capture.lines, std::vector<std::string>{"heard\n"}) << "a line before the hook is not kept";
}

struct EventCapture {
    // The callback ignores its context, so the count is static. It is not reset, and a second test
    // using it would inherit the total.
    static inline int calls = 0;
    static void Callback(KEV_EVENT_LOG, void*) { ++calls; }
};

TEST(PipeOutputHooks, EventOutputInstallsWithoutRaisingEvents) {
    IdsSetEventOutput(EventCapture::Callback, nullptr);
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, nullptr, nullptr, nullptr);
    TavDeleteTrafficPipeEx_IDS(pipe);
    EXPECT_EQ(EventCapture::calls, 0);
    IdsSetEventOutput(nullptr, nullptr);
}

TEST_F(PipeFoundation, LifeCycleWithFailingSocketStartup) {
    platform::SetSocketStartupFailureForTest(true);
    // The count runs on across the process, so only the difference from this baseline means
    // something.
    const int cleanupsBefore = platform::SocketCleanupCount();
    ITavTrafficPipeEx_IDS* pipe = TavCreateTrafficPipeEx_IDS(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(pipe, nullptr);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "IDS WSAStartup Error\n");

    // Arbitrary start values: finding 77 and 55 again shows that the failing InspectPacket wrote
    // to neither output.
    int32_t verdict = 77, mark = 55;
    const uint8_t frame[60] = {};
    EXPECT_EQ(pipe->InspectPacket("app.exe", frame, sizeof frame, 0, 1, 2, &verdict, &mark), -1);
    EXPECT_EQ(verdict, 77);
    EXPECT_EQ(mark, 55);
    EXPECT_EQ(pipe->ReservedOperation1(1, 2, 3, 4, 5, 6, 7), -1);
    EXPECT_EQ(pipe->ReservedOperation3(-9), 0);
    pipe->CheckAddressChange();  // nothing configured: does nothing

    TavDeleteTrafficPipeEx_IDS(pipe);
    TavDeleteTrafficPipeEx_IDS(nullptr);
    // One cleanup for the deleted pipe, although its startup failed, and none for the null
    // pointer.
    EXPECT_EQ(platform::SocketCleanupCount(), cleanupsBefore + 1);
}

TEST_F(PipeFoundation, NullLibraryThrowsAndLeavesTheLockFree) {
    CTrafficPipe pipe(nullptr, nullptr, nullptr);
    try {
        pipe.UseNewConfig(nullptr);
        FAIL() << "no throw";
    } catch (CWexException* e) {
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->reason.c_str(), "Vorlane : UseNewConfig --- plib is NULL");
        EXPECT_STREQ(e->file.c_str(), "Vorlane");
        EXPECT_EQ(e->reasonCode, 0);
        e->Delete();
    }
    // Another thread can take the lock at once: CheckAddressChange returns.
    std::thread other([&] { pipe.CheckAddressChange(); });
    // If the throw had left the lock held, the test would hang in this join instead of failing an
    // expectation.
    other.join();
    EXPECT_FALSE(pipe.EngineReady());
}

// The base destructor calls the pure operation through the table of the object under destruction,
// whose slot is the pure-call handler. Unoptimized, so the compiler keeps that call as written.
#if defined(__clang__)
#define UNOPTIMIZED __attribute__((optnone, noinline))
#else
#define UNOPTIMIZED __attribute__((optimize("O0"), noinline))
#endif
struct PureBase {
    UNOPTIMIZED virtual ~PureBase() { CallPure(); }
    // The detour keeps the call virtual: a Pure() written directly in the destructor could be
    // bound to PureBase::Pure, which has no body.
    UNOPTIMIZED void CallPure() { Pure(); }
    virtual int Pure() = 0;
};
struct PureDerived : PureBase {
    int Pure() override { return 1; }
};

TEST_F(PipeFoundation, PureCallReachesTheHandler) {
    // The PureDerived part is gone by the time ~PureBase runs, so its override returning 1 is not
    // reached. The handler has to return for the checks below to run.
    delete static_cast<PureBase*>(new PureDerived());
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(capture.lines[0], "Vorlane: pure function exception.\n");
}

}  // namespace
