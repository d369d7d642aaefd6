/*
 * Runs a program in a forked child with its standard streams redirected to files in a scratch
 * folder, and collects the exit code and both outputs. The child applies the working folder and
 * environment changes before exec. The parent either waits or polls against a deadline, killing
 * the child's process group when the deadline passes. Outputs are read back only after the child
 * has been reaped.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/support.h"

namespace {

// A normal exit gives its status; death by a signal gives 1000 plus the signal number, so SIGKILL
// shows as 1009.
int CodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status); }

}  // namespace

ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options) {
    ChildRun r;
    if (argv.empty()) return r;
    // Outputs go to files, not pipes, so a chatty child never blocks on a
    // pipe that the test reads only at the end.
    ScratchDir io;
    const std::string outPath = io.Join("out"), errPath = io.Join("err");
    const bool limited = options.timeoutSeconds > 0;
    pid_t pid = fork();
    if (pid == 0) {
        // 126 marks a setup failure in the child and 127 a failed exec; _exit skips the atexit
        // handlers and stream buffers copied from the parent.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        for (const std::string& name : options.unsetEnv) unsetenv(name.c_str());
        for (const auto& [k, v] : options.env) setenv(k.c_str(), v.c_str(), 1);
        int in = open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A process group of its own lets kill(-pid) below reach the child and anything it starts.
        if (limited) setpgid(0, 0);
        // exec wants non-const char pointers, so the strings are copied and pointed into, and the
        // list ends with nullptr.
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (std::string& a : copy) args.push_back(&a[0]);
        args.push_back(nullptr);
        if (options.searchPath)
            execvp(args[0], args.data());
        else
            execv(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return r;
    int status = 0;
    if (!limited) {
        waitpid(pid, &status, 0);
        r.code = CodeOf(status);
    } else {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
        for (;;) {
            // Polls every 50 ms without blocking until the child is reaped or the deadline passes.
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.code = CodeOf(status);
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // A negative pid signals the whole group; the wait afterwards reaps the child, and
                // the code stays -1.
                kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.err = "timed out after " + std::to_string(options.timeoutSeconds) + " s\n";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    r.out = ReadWholeText(outPath);
    // Appended so that a timeout note comes before what the child wrote.
    r.err += ReadWholeText(errPath);
    return r;
}

std::string DescribeChild(const ChildRun& r) {
    return "exit " + std::to_string(r.code) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}
