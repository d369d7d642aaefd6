// PumpIfDue: the 100 ms quiet period from the first call, the user break and
// the pump hook. Time comes from a test clock, never from waiting.
#include <gtest/gtest.h>

#include <vector>

#include "common/error.h"
#include "common/run_state.h"

namespace {

uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }
int pumped = 0;
void CountPump() { pumped++; }
[[noreturn]] void ThrowingHook(int32_t code) { throw code; }

class PumpIfDueTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousClock = SetTickSource(FakeClock);
        previousPump = SetPumpHook(CountPump);
        previousHook = SetFatalExitHook(ThrowingHook);
        ResetPumpTimer();
        SetRunState(RunState::Normal);
        ResetErrorState();
        pumped = 0;
    }
    void TearDown() override {
        SetTickSource(previousClock);
        SetPumpHook(previousPump);
        SetFatalExitHook(previousHook);
        ResetPumpTimer();
        SetRunState(RunState::Normal);
        ResetErrorState();
    }
    // Calls PumpIfDue at time t; returns the fatal exit code, or -1.
    int32_t CallAt(uint32_t t) {
        fakeNow = t;
        try {
            PumpIfDue();
        } catch (int32_t code) {
            return code;
        }
        return -1;
    }
    struct Call {
        uint32_t time;
        RunState state;
        int pumpedAfter;  // total pumps after this call
        int32_t fatal;    // exit code of a fatal exit, -1 for none
    };
    void Run(const std::vector<Call>& calls) {
        for (size_t i = 0; i < calls.size(); i++) {
            SetRunState(calls[i].state);
            int32_t fatal = CallAt(calls[i].time);
            EXPECT_EQ(fatal, calls[i].fatal) << "call " << i << " at " << calls[i].time;
            EXPECT_EQ(pumped, calls[i].pumpedAfter) << "call " << i << " at " << calls[i].time;
        }
    }
    TickSource previousClock = nullptr;
    PumpHook previousPump = nullptr;
    FatalExitHook previousHook = nullptr;
};

TEST_F(PumpIfDueTest, QuietPeriodFromTheFirstCallOnly) {
    const RunState N = RunState::Normal;
    Run(
             {
                 {1000, N, 0, -1},  // records the time
                 {1050, N, 0, -1},
                 {1099, N, 0, -1},
                 {1100, N, 1, -1},  // 100 ms after the first call
                 {1100, N, 2, -1},  // never renewed: every later call goes on
                 {1101, N, 3, -1},
                 {5000, N, 4, -1},
             });
}

TEST_F(PumpIfDueTest, UserBreakOnlyAfterTheQuietPeriod) {
    const RunState N = RunState::Normal, C = RunState::Cancelled, X = RunState::Closing;
    Run(
             {
                 {200, C, 0, -1},   // first call: recorded, nothing else
                 {299, C, 0, -1},   // still quiet: a cancel waits
                 {300, N, 1, -1},
                 {301, C, 1, 255},  // cancelled: fatal exit 255, no pump
                 {302, X, 1, 255},  // closing counts the same
                 {303, N, 2, -1},
             });
}

TEST_F(PumpIfDueTest, UserBreakKeepsAnEarlierErrorCode) {
    MergeExitCode(kExitCrc);
    CallAt(0);
    SetRunState(RunState::Cancelled);
    EXPECT_EQ(CallAt(100), kExitCrc);  // 255 does not replace 3
}

TEST_F(PumpIfDueTest, TickCounterWrapAround) {
    const RunState N = RunState::Normal;
    Run(
             {
                 {0xFFFFFFF0u, N, 0, -1},
                 {0x00000050u, N, 0, -1},  // 96 ms later across the wrap
                 {0x00000054u, N, 1, -1},  // 100 ms later
             });
}

TEST_F(PumpIfDueTest, ResetStartsANewQuietPeriod) {
    CallAt(0);
    CallAt(100);
    EXPECT_EQ(pumped, 1);
    ResetPumpTimer();
    CallAt(150);  // recorded anew
    CallAt(249);
    EXPECT_EQ(pumped, 1);
    CallAt(250);
    EXPECT_EQ(pumped, 2);
}

TEST_F(PumpIfDueTest, WithoutPumpHookNothingIsDispatched) {
    SetPumpHook(nullptr);
    CallAt(0);
    EXPECT_EQ(CallAt(500), -1);
    EXPECT_EQ(pumped, 0);
}

TEST(RunStateTest, AnyValueButNormalStopsTheRun) {
    struct Case {
        RunState state;
        bool normal;
    };
    const Case cases[] = {{RunState::Normal, true}, {RunState::Cancelled, false}, {RunState::Closing, false}};
    for (const Case& c : cases) {
        SetRunState(c.state);
        EXPECT_EQ(GetRunState(), c.state);
        EXPECT_EQ(RunIsNormal(), c.normal);
    }
    SetRunState(RunState::Normal);
    EXPECT_EQ(static_cast<int>(RunState::Normal), 0);
    EXPECT_EQ(static_cast<int>(RunState::Cancelled), 1);
    EXPECT_EQ(static_cast<int>(RunState::Closing), 2);
}

}  // namespace
