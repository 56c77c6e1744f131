// SPDX-FileCopyrightText: The Rallo developers
// SPDX-License-Identifier: MIT

// What paces the frame loop: the present alone, which waits for the display. The game itself
// never sleeps nor waits for time. (SDL_Delay is no function it binds: binding it would change
// the names it looks up, which the start-up tests check against their own list.)
#include "harness.hpp"

#include <csignal>
#include <filesystem>
#include <sys/prctl.h>

namespace process {
namespace {

using support::WaitingCall;
using support::waitingCalls;

// Why the filter cannot judge this run, or nothing when it can.
std::optional<std::string> filterUnusable() {
    if (emulation::emulated())
        return "under the emulator the filter would judge the emulator's own system calls, "
               "numbered for the host";
    if (waitingCalls().empty())
        return "no system call filter is known for this architecture";
    if (::prctl(PR_GET_SECCOMP) < 0)
        return "this kernel has no seccomp";
    return std::nullopt;
}

class PacingTest : public GameTest {
  protected:
    void SetUp() override {
        if (const auto reason = filterUnusable())
            GTEST_SKIP() << reason.value();
    }

    // The game killed by the filter tells nothing of the call it made: the calls are tried
    // one at a time on the same script, and the first that kills it alone is named.
    std::string callThatKills(const std::string& script) {
        for (const WaitingCall& call : waitingCalls()) {
            Options alone;
            alone.forbidden = {call};
            const Outcome outcome = play(script, alone);
            if (outcome.signaled && outcome.signal == SIGSYS)
                return call.name;
        }
        return "none of them alone";
    }

    // Plays the script with every waiting call forbidden; the game must end as it always does.
    void expectNoWaiting(const std::string& script, std::size_t turns) {
        Options options;
        options.forbidden = waitingCalls();
        const Outcome outcome = play(script, options);
        if (outcome.signaled && outcome.signal == SIGSYS) {
            const std::size_t frames = this->frames().size();
            ADD_FAILURE() << "the game waited for time: killed by SIGSYS on "
                          << callThatKills(script) << " once it had drawn " << frames << " of "
                          << turns << " frames";
            return;
        }
        EXPECT_TRUE(endedCleanly(outcome));
        EXPECT_EQ(frames().size(), turns);
    }
};

// The filter itself: programs that sleep or poll with a timeout die by it; one that does
// neither, or polls without waiting, is left alone.
TEST_F(PacingTest, FilterKillsOnlyWhatWaits) {
    struct Case {
        std::vector<std::string> argv;
        bool killed;
    };
    const std::string poll = "import select; select.poll().poll(";
    const Case cases[] = {{{"sleep", "0.01"}, true},
                          {{"true"}, false},
                          {{"python3", "-c", poll + "0)"}, false},
                          {{"python3", "-c", poll + "10)"}, true}};
    const bool python = std::filesystem::exists("/usr/bin/python3");
    for (const Case& c : cases) {
        if (c.argv.front() == "python3" && !python)
            continue;
        SCOPED_TRACE(c.argv.back());
        Command command;
        command.argv = c.argv;
        command.forbidden = waitingCalls();
        const Outcome outcome = support::run(command);
        if (c.killed)
            EXPECT_TRUE(outcome.signaled && outcome.signal == SIGSYS) << outcome.describe();
        else
            EXPECT_TRUE(outcome.ok()) << outcome.describe();
    }
    if (!python)
        GTEST_SKIP() << "python3 is missing: the polls with and without a timeout were not tried";
}

// From its start to its end, the stand-in's start-up and teardown with it: no sleep, no pause,
// no poll or select with a timeout, in any turn.
TEST_F(PacingTest, NoTurnWaitsForTime) {
    expectNoWaiting("@60 quit\n", 60);
}

// Keys held and released, a window event and a point change nothing: no path of a turn waits.
TEST_F(PacingTest, NoTurnWaitsForTimeWhilePlaying) {
    expectNoWaiting("step 256\n@1 keydown 82\n@5 keyup 82\n@6 keydown 81\n@12 event 0x200\n"
                    "@40 quit\n",
                    40);
    if (!HasFailure()) {
        EXPECT_NE(logText().find("\"0 : 1\""), std::string::npos) << "no point in the run";
    }
}

} // namespace
} // namespace process
