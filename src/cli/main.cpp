// vok: lists, tests, unpacks and makes Vok archives and self-extractors.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/charset.h"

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
    if (options.help) {
        std::fputs(HelpText(options.command), stdout);
        return 0;
    }
    switch (options.command) {
        case Command::List: return RunList(options);
        case Command::Test: return RunExtract(options, true);
        case Command::Extract: return RunExtract(options, false);
        case Command::Create: return RunCreate(options);
        case Command::Sfx: return RunSfx(options);
        case Command::None: break;
    }
    std::fputs(HelpText(Command::None), stderr);
    return 2;
}
