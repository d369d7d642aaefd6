// vok: lists, tests, unpacks and makes Vok archives and self-extractors.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "common/run_state.h"
#include "platform/charset.h"

namespace {

// The first Ctrl-C asks the engine to stop: it ends the run at its next
// check with exit code 255 and deletes the file it was writing. A second
// one ends the process at once.
void OnInterrupt(int) {
    SetRunState(RunState::Cancelled);
    std::signal(SIGINT, SIG_DFL);
}

void CatchInterrupt() {
    struct sigaction action;
    std::memset(&action, 0, sizeof(action));
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a prompt waiting for input ends
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    InitLeadByteTable();
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vok: %s\n", error.c_str());
        if (options.command != Command::None)
            std::fprintf(stderr, "Try 'vok %s --help'.\n", CommandName(options.command));
        else
            std::fprintf(stderr, "Try 'vok --help'.\n");
        return 2;
    }
    if (options.version) {
        std::printf("vok %s\n", VOK_VERSION);
        return 0;
    }
    if (options.help) {
        std::fputs(HelpText(options.command), stdout);
        return 0;
    }
    if (options.command == Command::List || options.command == Command::Test ||
        options.command == Command::Extract || options.command == Command::Cat)
        CatchInterrupt();
    switch (options.command) {
        case Command::List: return RunList(options);
        case Command::Test: return RunExtract(options, true);
        case Command::Extract:
        case Command::Cat: return RunExtract(options, false);
        case Command::Create: return RunCreate(options);
        case Command::Sfx: return RunSfx(options);
        case Command::CatalogTemplate: return RunCatalogTemplate(options);
        case Command::None: break;
    }
    std::fputs(HelpText(Command::None), stderr);
    return 2;
}
