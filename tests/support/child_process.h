// Running a program as a child process from a test (POSIX): its exit code and
// what it wrote to standard output and standard error.
#pragma once
#include <map>
#include <string>
#include <vector>

struct ChildRun {
    int code = -1;  // exit code; 1000 + signal; -1: not started or timed out
    std::string out, err;
};

struct ChildOptions {
    std::string cwd;                          // "" keeps the test's folder
    std::vector<std::string> unsetEnv;        // removed before env is applied
    std::map<std::string, std::string> env;   // set in the child
    std::string input;                        // file for stdin; "" is /dev/null
    bool searchPath = false;                  // argv[0] looked up in PATH
    int timeoutSeconds = 0;                   // 0: wait as long as it runs
};

// Runs argv. With a time limit the child gets a process group of its own, and
// the whole group is killed when the limit passes ("timed out" in err).
ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

// "exit N" followed by both outputs, for assertion messages.
std::string DescribeChild(const ChildRun& run);
