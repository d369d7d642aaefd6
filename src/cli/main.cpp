// vok: lists, tests, unpacks and makes Vok archives and self-extractors.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/host.h"
#include "cli/options.h"
#include "platform/charset.h"

// Parses the UTF-8 form of the arguments, answers --version and --help before any command runs,
// and then dispatches. The interrupt handler is installed only for list, test, extract and cat;
// create and sfx keep the default Ctrl+C action. A bad command line returns 2.
int main(int argc, char** argv) {
    InitLeadByteTable();
    PrepareConsole();
    const std::vector<std::string> args = Utf8Arguments(argc, argv);
    // These pointers point into args, which lives to the end of main, so they remain valid while
    // ParseOptions and the commands use the options it fills.
    std::vector<const char*> argPointers;
    for (const std::string& a : args) argPointers.push_back(a.c_str());
    Options options;
    std::string error;
    if (!ParseOptions(static_cast<int>(argPointers.size()), argPointers.data(), options, error)) {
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
    // A successful parse leaves Command::None only together with help or version, both handled
    // above, so this is a fallback.
    std::fputs(HelpText(Command::None), stderr);
    return 2;
}
