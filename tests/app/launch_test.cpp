// Setup and Presetup: command tail, file and parameter split, the verb for
// installation scripts, which programs are started and how long the run
// waits after them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "after_fake_names.h"
#include "app/launch.h"

namespace {

TEST(LaunchTail, AppendedWithOneBlank) {
    struct Case {
        const char* command;
        const char* tail;
        const char* result;
    } cases[] = {
        {"setup.exe /q", "", "setup.exe /q"},
        {"setup.exe /q", " /s", "setup.exe /q /s"},   // the tail's own blank is enough
        {"setup.exe /q", "/s", "setup.exe /q /s"},
        {"setup.exe", "  -x", "setup.exe  -x"},        // kept as it is
    };
    for (const auto& c : cases) {
        char command[kLaunchCommandSize];
        StrCopyBounded(command, c.command, sizeof(command));
        AppendCommandTail(command, sizeof(command), c.tail);
        EXPECT_STREQ(command, c.result) << c.command << " + [" << c.tail << "]";
    }
}

TEST(LaunchTail, NeverWritesPastTheBuffer) {
    char command[16] = "setup.exe";
    std::memset(command + 10, 'Z', sizeof(command) - 10);
    command[9] = 0;
    AppendCommandTail(command, 12, " /silent");
    EXPECT_STREQ(command, "setup.exe /");
    EXPECT_EQ(command[12], 'Z');
}

TEST(LaunchSplit, FileAndParameters) {
    struct Case {
        const char* command;
        const char* file;
        const char* parameters;
        bool hasParameters;
        size_t fileEnd;
    } cases[] = {
        {"setup.exe /q", "setup.exe", "/q", true, 9},
        {"setup.exe/q", "setup.exe", "/q", true, 9},
        {"\"My Setup\\setup.exe\" /q", "My Setup\\setup.exe", " /q", true, 19},
        {"\"My Setup\\setup.exe\"", "My Setup\\setup.exe", "", true, 19},
        {"\"no closing quote /q", "no closing quote /q", "", false, 20},
        {"setup.exe", "setup.exe", "", false, 9},
        {"a b/c", "a", "b/c", true, 1},               // the blank comes first
        {"ab/c d", "ab", "/c d", true, 2},             // the slash comes first
        {"x \"y z\"", "x", "\"y z\"", true, 1},
        {"C:\\\"A B\"\\s.exe /q", "C:\\\"A B", "\\s.exe /q", true, 7},  // only a leading quote is dropped
        {"", "", "", false, 0},
    };
    for (const auto& c : cases) {
        CommandParts parts;
        SplitCommand(c.command, parts);
        EXPECT_STREQ(parts.file, c.file) << c.command;
        EXPECT_STREQ(parts.parameters, c.parameters) << c.command;
        EXPECT_EQ(parts.hasParameters, c.hasParameters) << c.command;
        EXPECT_EQ(parts.fileEnd, c.fileEnd) << c.command;
    }
}

TEST(LaunchPlan, WhatIsStartedAndHowLongTheRunWaits) {
    FakeNames names{"setup.exe", "My Setup\\setup.exe", "readme.txt", "setup.inf", "tool.exe", "folder"};
    struct Case {
        const char* command;
        const char* tail;
        bool wait;  // Presetup
        bool tempMode;
        bool start;
        const char* file;
        const char* parameters;
        const char* retryFile;
        bool installVerb;
        bool waitForEnd;
        uint32_t sleepMs;
    } cases[] = {
        // Setup of an existing program: full path, the module's arguments follow.
        {"setup.exe /q", " /s", false, false, true, "C:\\dest\\setup.exe", "/q /s", "setup.exe", false, false, 0},
        {"\"My Setup\\setup.exe\" /q", "", false, false, true, "C:\\dest\\My Setup\\setup.exe", " /q",
         "\"My Setup\\setup.exe", false, false, 0},
        // Documents are opened through their association and not waited for.
        {"readme.txt", "", false, false, true, "C:\\dest\\readme.txt", "", "readme.txt", false, false, 1000},
        // In temporary mode the viewer is waited for, then given seven seconds.
        {"readme.txt", "", false, true, true, "C:\\dest\\readme.txt", "", "readme.txt", false, true, 7000},
        {"setup.exe", "", false, true, true, "C:\\dest\\setup.exe", "", "setup.exe", false, true, 0},
        {"SETUP.INF", "", false, false, true, "SETUP.INF", "", "SETUP.INF", true, false, 1000},
        {"setup.inf", "", false, false, true, "C:\\dest\\setup.inf", "", "setup.inf", true, false, 1000},
        // A missing Setup program is still tried (the shell reports it).
        {"missing.exe -x", "", false, false, true, "missing.exe", "-x", "missing.exe", false, false, 0},
        // Presetup: waited for; nothing is started when neither name exists.
        {"tool", "", true, false, true, "tool", "", "tool", false, true, 200},
        {"tool.exe /a", "", true, false, true, "C:\\dest\\tool.exe", "/a", "tool.exe", false, true, 0},
        {"absent /a", "", true, false, false, "absent", "/a", "absent", false, true, 200},
        {"", "", false, false, false, "", "", "", false, false, 1000},
        {"folder", "", true, false, true, "C:\\dest\\folder", "", "folder", false, true, 200},
    };
    for (const auto& c : cases) {
        LaunchPlan plan;
        PlanLaunch(c.command, c.tail, c.wait, c.tempMode, names, plan);
        SCOPED_TRACE(std::string(c.command) + (c.wait ? " (Presetup)" : " (Setup)") + (c.tempMode ? " temp" : ""));
        EXPECT_EQ(plan.start, c.start);
        EXPECT_STREQ(plan.parts.file, c.file);
        EXPECT_STREQ(plan.parts.parameters, c.parameters);
        EXPECT_STREQ(plan.retryFile, c.retryFile);
        EXPECT_EQ(plan.installVerb, c.installVerb);
        EXPECT_EQ(plan.waitForEnd, c.waitForEnd);
        EXPECT_EQ(plan.sleepAfterMs, c.sleepMs);
    }
}

TEST(LaunchPlan, LongestCommandAndTailStayInsideTheBuffer) {
    FakeNames names{};
    std::string command(4095, 'a');
    std::string tail = " " + std::string(1022, 'b');
    LaunchPlan plan;
    PlanLaunch(command.c_str(), tail.c_str(), false, false, names, plan);
    EXPECT_EQ(std::strlen(plan.command), 4095u + 1023u);
    EXPECT_EQ(std::string(plan.parts.parameters), std::string(1022, 'b'));
    // A longer script command is cut so that the tail still fits.
    std::string tooLong(6000, 'c');
    PlanLaunch(tooLong.c_str(), " /s", false, false, names, plan);
    EXPECT_LT(std::strlen(plan.command), kLaunchCommandSize);
    EXPECT_EQ(std::string(plan.parts.parameters), "/s");
}

}  // namespace
