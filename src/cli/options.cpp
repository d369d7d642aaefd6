/*
 * Turns the command line into an Options record and holds each command's help text. ParseOptions
 * reads the first argument as help, version or a command word, then walks the rest. Each remaining
 * argument is either an option, checked against the command it is valid for, or an operand;
 * afterwards the operands are assigned to archive, masks or output by command. For create, every
 * path operand and -T list is recorded in order together with the folder the latest -C put in
 * force. ParseSize and ParseTimestamp check the values of the size, code-page and time options. On
 * any failure, error holds a one-line message and the record may be partly filled.
 */
#include "cli/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Printed for a bare --help or for help without a topic, and to standard error when main has no
// command to run.
const char kToolHelp[] =
    "Usage: vok COMMAND [OPTIONS] ARGUMENTS...\n"
    "       vok --version\n"
    "\n"
    "Reads, checks and unpacks Vok archives, makes new ones and joins an\n"
    "archive to the voksfx module to make a self-extracting program.\n"
    "\n"
    "Commands (short forms in brackets):\n"
    "  list ARCHIVE [NAME...]       show the entries and the archive comment [l]\n"
    "  test ARCHIVE [NAME...]       decode the entries and check their CRCs [t]\n"
    "  extract ARCHIVE [NAME...]    unpack the entries (-C DIR: into DIR) [x]\n"
    "  cat ARCHIVE [NAME...]        write the entries' data to standard output\n"
    "  create ARCHIVE PATH...       store files and folders in a new archive [c]\n"
    "  sfx OUTPUT ARCHIVE           make a self-extracting program from an archive\n"
    "  catalog-template             print every message of the module as a\n"
    "                               translation catalog to start from\n"
    "  help [COMMAND]               this text, or the help of one command\n"
    "\n"
    "Every command accepts --help. ARCHIVE may also be a self-extracting program\n"
    "or the first volume of a set. NAME is a stored path or a mask that selects\n"
    "entries (see 'vok help list'); -x MASK leaves entries out.\n"
    "\n"
    "Passwords are never given on the command line: they come from the file named\n"
    "by --password-file (its first line), from the environment variable\n"
    "VOK_PASSWORD, or from a prompt on the terminal (asked once per run).\n"
    "\n"
    "Exit codes:\n"
    "  0    success\n"
    "  1    warning (unknown method, missing volume, nothing selected, ...)\n"
    "  2    fatal error: the archive cannot be processed, or a bad command line\n"
    "  3    damaged data: a CRC or header check failed\n"
    "  5    write error\n"
    "  6    the archive cannot be opened (create: a -T list or the comment file)\n"
    "  8    not enough memory\n"
    "  9    a file or folder cannot be created\n"
    "  255  stopped by the user\n";

// How NAME operands and -x select entries; the same for list, test,
// extract and cat.
#define VOK_SELECTION_HELP                                                               \
    "\n"                                                                                 \
    "Each NAME is a stored path or a mask. A path selects that entry and, when it\n"     \
    "names a folder, everything inside it. A mask has * (any characters) and ?\n"       \
    "(one character); without a folder part (*.txt) it matches names in every\n"       \
    "folder, with one (docs/*.txt) in that folder and below. Case does not matter.\n"  \
    "Without NAME every entry is selected. -x MASK (or --exclude MASK, repeatable)\n"  \
    "leaves out what MASK would select. A NAME that selects nothing is reported\n"     \
    "and makes the exit code at least 1.\n"

// The shared selection text is joined on by literal concatenation, so it appears inside this one
// string.
const char kListHelp[] =
    "Usage: vok list [--json] [-x MASK]... [--password-file FILE] ARCHIVE [NAME...]\n"
    "\n"
    "Shows the archive comment, then one line per entry: size, packed size,\n"
    "ratio, modification time, attributes (8 hex digits), CRC-32, method and\n"
    "unpack version, flags and name, then the totals. Follows a volume set into\n"
    "its further volumes. Flags: S solid, E encrypted, < continued from the\n"
    "previous volume, > continues in the next volume, D folder, A security data\n"
    "(access control) follows the entry, T streams follow the entry.\n"
    "  --json     print one JSON document instead: the archive (path, comment,\n"
    "             flags, volumes) and its entries (name, folder, size, packed,\n"
    "             crc32, method, unpack_version, times, attributes, host,\n"
    "             encrypted, solid, split, security_data, streams); an entry\n"
    "             split across volumes is one entry there\n"
    "  -x MASK    leave out the entries MASK selects (also --exclude MASK)\n"
    "  --password-file FILE\n"
    "             the password, for archives with encrypted headers (first line\n"
    "             of FILE); else VOK_PASSWORD, else a prompt on the terminal\n"
    VOK_SELECTION_HELP
    "Exit code 0 when the whole archive was read without error.\n";

const char kTestHelp[] =
    "Usage: vok test [-q] [-x MASK]... [--password-file FILE] ARCHIVE [NAME...]\n"
    "\n"
    "Decodes the selected entries and compares each CRC-32 with the stored one.\n"
    "Nothing is written. Follows the archive into further volumes.\n"
    "  -q         no line per entry, only errors\n"
    "  -x MASK    leave out the entries MASK selects (also --exclude MASK)\n"
    "  --password-file FILE\n"
    "             the password (first line of FILE); else VOK_PASSWORD, else a\n"
    "             prompt on the terminal\n"
    VOK_SELECTION_HELP;

const char kExtractHelp[] =
    "Usage: vok extract [-C DIR] [-y | -n] [-q] [-v] [-p] [-x MASK]...\n"
    "                   [--password-file FILE] ARCHIVE [NAME...]\n"
    "\n"
    "Unpacks the selected entries with their folder paths, modification times and\n"
    "attributes. Stored paths never leave the destination folder. Entries made on\n"
    "Unix get their read, write and execute bits (less the umask); their symbolic\n"
    "links are made when the target is relative and stays inside the destination,\n"
    "others are reported and not made (exit code 1).\n"
    "  -C DIR     destination folder, made when missing (default: current folder)\n"
    "  -y         replace existing files without asking\n"
    "  -n         keep existing files without asking\n"
    "  -q         no line per entry, only errors\n"
    "  -v         also say what was not applied: security data and streams\n"
    "             of Windows entries, which this system has no place for\n"
    "  -p         write the data of the selected files to standard output (as\n"
    "             'vok cat'); no file or folder is made\n"
    "  -x MASK    leave out the entries MASK selects (also --exclude MASK)\n"
    "  --password-file FILE\n"
    "             the password (first line of FILE); else VOK_PASSWORD, else a\n"
    "             prompt on the terminal\n"
    "Without -y or -n an existing file is put to a prompt on the terminal\n"
    "(yes, no, all, none, rename, cancel); without a terminal it is kept.\n"
    "A missing volume is asked for on a terminal; without one the run ends with\n"
    "\"The required volume is absent\".\n"
    VOK_SELECTION_HELP;

const char kCatHelp[] =
    "Usage: vok cat [-x MASK]... [--password-file FILE] ARCHIVE [NAME...]\n"
    "\n"
    "Writes the data of the selected files to standard output, one after another\n"
    "in archive order, and nothing else; messages go to standard error. The same\n"
    "as 'vok extract -p'. Data is written as it is decoded: a file whose CRC\n"
    "check fails has been written all the same, and the run ends with exit code 3.\n"
    "  -x MASK    leave out the entries MASK selects (also --exclude MASK)\n"
    "  --password-file FILE\n"
    "             the password (first line of FILE); else VOK_PASSWORD, else a\n"
    "             prompt on the terminal\n"
    VOK_SELECTION_HELP;

const char kCreateHelp[] =
    "Usage: vok create [-m0..-m5] [-s] [--dict SIZE] [--comment FILE] [--encrypt]\n"
    "                  [--encrypt-headers] [-y] [-q] [--volume-size N]\n"
    "                  [--password-file FILE] [--mtime TIME] [-x PATTERN]...\n"
    "                  [--null] ARCHIVE [-C DIR] [-T FILE] PATH...\n"
    "\n"
    "Compresses the files and folders (folders with their contents) into a new\n"
    "archive.\n"
    "  -m0 .. -m5          compression level: 0 stores, 1 is the fastest, 5 packs\n"
    "                      smallest; default 3. A file that does not shrink is\n"
    "                      stored. Levels 4 and 5 code text with a context\n"
    "                      model, 2 and 3 only where it is a quarter smaller\n"
    "                      (readers need 8, 16, 32, 64 MiB for it)\n"
    "  -s                  solid: compress the files as one stream, each going on\n"
    "                      from the ones before it (smaller when files are alike;\n"
    "                      extracting one file decodes those before it)\n"
    "  --dict SIZE         dictionary: how far back matches reach, 64k to 4m, a\n"
    "                      power of two (default 4m; readers need that much memory)\n"
    "  --comment FILE      the archive comment (for a self-extractor: its script)\n"
    "  --encrypt           encrypt the file data with the password\n"
    "  --encrypt-headers   encrypt the block headers too (implies --encrypt)\n"
    "  --volume-size N     split into volumes of N bytes (suffix k, m, g allowed);\n"
    "                      ARCHIVE names the first volume: name.part1.vok is\n"
    "                      numbered on (name.part2.vok, ...); any other name gets\n"
    "                      .part1 before its extension\n"
    "  --password-file F   the password for --encrypt (first line of F); else\n"
    "                      VOK_PASSWORD, else a prompt on the terminal\n"
    "  -y                  replace an existing archive or volume without asking\n"
    "  -q                  no line per stored entry\n"
    "  --mtime TIME        store TIME as every entry's modification time, and no\n"
    "                      creation or access times; TIME is seconds since\n"
    "                      1970-01-01 UTC or YYYY-MM-DD[THH:MM[:SS]] in UTC\n"
    "  -C DIR              read the paths that follow from DIR (repeatable; a\n"
    "                      relative DIR is taken from the -C before it); ARCHIVE\n"
    "                      and -T lists are named from the current folder\n"
    "  -T FILE             store the paths listed in FILE, one per line (\"-\":\n"
    "                      standard input), read from the folder -C has put in force\n"
    "  --null              the -T lists are separated by NUL bytes, not lines\n"
    "  -x PATTERN          leave out what PATTERN selects, matched against the\n"
    "                      stored name (also --exclude PATTERN; repeatable): * and ?\n"
    "                      as in NAME masks (see 'vok help list'); a folder's\n"
    "                      pattern leaves out its contents too\n"
    "Stored names are the paths as given, from the folder they are read from,\n"
    "without \"./\"; \".\" stores that folder's contents. A path that leaves the\n"
    "folder (absolute, or with ..) is refused: give its folder with -C instead.\n"
    "Symbolic links are followed: the file or folder a link points to is stored\n"
    "under the link's name; a link to nothing, or back to a folder that holds it,\n"
    "is left out with a message and exit code 1.\n"
    "Entries are stored in a fixed order: sorted by stored name, folder by folder\n"
    "and byte by byte, each folder right after its contents (extracting the\n"
    "contents changes a folder's time; its entry then sets it back).\n"
    "With SOURCE_DATE_EPOCH set (seconds since 1970-01-01 UTC) and no --mtime,\n"
    "modification times later than it are stored as it, and no creation or\n"
    "access times are stored: the same files give the same archive (unless\n"
    "encrypted: every encrypted archive gets fresh random salts). Times are\n"
    "stored as local times of the time zone in TZ.\n"
    "Without -y an existing archive or volume is put to a question on the\n"
    "terminal; without a terminal the run is refused and nothing is replaced.\n";

const char kSfxHelp[] =
    "Usage: vok sfx [--catalog FILE [--codepage N]] [--module FILE]\n"
    "               [--icon FILE.ico] [--bitmap FILE.bmp] [--elevation LEVEL]\n"
    "               [--version-info NAME=VALUE]... OUTPUT ARCHIVE\n"
    "\n"
    "Writes OUTPUT as the voksfx module, then the optional translation catalog,\n"
    "then the archive. The module is the one built with this tool unless\n"
    "--module or the environment variable VOK_MODULE names another.\n"
    "  --catalog FILE        translation catalog (see vok catalog-template)\n"
    "  --codepage N          the ANSI code page of the people the catalog is for:\n"
    "                        a UTF-8 catalog is converted to it (without this\n"
    "                        option a UTF-8 catalog is refused)\n"
    "  --icon FILE.ico       the program's icon: every picture of the file\n"
    "  --bitmap FILE.bmp     the picture on the left of the start dialog\n"
    "                        (the module's own is 92x302 pixels)\n"
    "  --version-info NAME=VALUE\n"
    "                        a version string (FileVersion, ProductVersion,\n"
    "                        ProductName, CompanyName, FileDescription,\n"
    "                        LegalCopyright, OriginalFilename, InternalName,\n"
    "                        Comments, LegalTrademarks, PrivateBuild, SpecialBuild);\n"
    "                        the numeric versions come from FileVersion and\n"
    "                        ProductVersion (\"1.2.3.4\")\n"
    "  --elevation LEVEL     asInvoker, highestAvailable or requireAdministrator:\n"
    "                        writes a manifest with this execution level, DPI\n"
    "                        awareness and the supported Windows versions\n"
    "Refused when the archive would start past byte 524,278 of OUTPUT or when the\n"
    "module or the catalog already contains the archive marker. The PE checksum\n"
    "is set for the whole file. Sign OUTPUT only after making it: any later\n"
    "change breaks the signature.\n";

const char kCatalogTemplateHelp[] =
    "Usage: vok catalog-template [--module FILE] [--codepage N]\n"
    "\n"
    "Prints a translation catalog with every text of the module: its messages,\n"
    "dialog titles and control texts, the dialogs' size entries and the text\n"
    "direction, each with its key and the English text. Replace the texts\n"
    "between the double quotes and give the file to vok sfx --catalog.\n"
    "The keys are made from the English texts in code page N (default 1252).\n";

// Maps one command word to its Command. The long and one-letter forms are separate rows that map
// to the same value.
struct CommandEntry {
    const char* name;
    Command command;
};

// Lookups scan every row and keep the last match; the words are all distinct, so at most one row
// matches.
const CommandEntry kCommands[] = {
    {"list", Command::List}, {"l", Command::List},
    {"test", Command::Test}, {"t", Command::Test},
    {"extract", Command::Extract}, {"x", Command::Extract},
    {"cat", Command::Cat},
    {"create", Command::Create}, {"c", Command::Create},
    {"sfx", Command::Sfx},
    {"catalog-template", Command::CatalogTemplate},
};

// Accepts decimal digits followed by at most one suffix k, m or g, in either case, as binary
// multiples. Checking the first character refuses the leading sign or space that strtoull would
// accept. errno reports digits beyond the unsigned range. So "64k" gives 65536, "1.5m" fails on
// the suffix ".5m", and "0" is refused because the value must be non-zero.
bool ParseSize(const std::string& text, uint64_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    uint64_t scale = 1;
    std::string suffix(end);
    if (suffix == "k" || suffix == "K") scale = 1024;
    else if (suffix == "m" || suffix == "M") scale = 1024 * 1024;
    else if (suffix == "g" || suffix == "G") scale = 1024ull * 1024 * 1024;
    else if (!suffix.empty()) return false;
    // Refuses a product that would wrap around; for example, any count above UINT64_MAX / 1024
    // with a k suffix.
    if (n > UINT64_MAX / scale) return false;
    value = n * scale;
    return value != 0;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so a leap day falls last and
    // each era of 400 years has a fixed 146097 days.
    y -= m <= 2;
    // Floor division, so years before 0 fall into the era below rather than rounding toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // With March as month 0, (153·i + 2) / 5 gives the days before month i: month 3 gives 0, month
    // 4 gives 31, and month 1 (i = 10) gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

}  // namespace

// Text made only of digits is taken as seconds since the epoch. It may have at most 12 digits,
// which keeps the value well inside int64. Anything else, including an empty string, must be a
// date with an optional time, read as UTC.
bool ParseTimestamp(const std::string& text, int64_t& seconds) {
    const std::string digits = "0123456789";
    if (!text.empty() && text.find_first_not_of(digits) == std::string::npos) {
        if (text.size() > 12) return false;
        seconds = std::strtoll(text.c_str(), nullptr, 10);
        return true;
    }
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    // %n records how many characters the date used. Requiring 10 means year, month and day must be
    // fully zero-padded; a one-digit month leaves the count short and is refused.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used);
    if (n < 3 || used != 10) return false;
    std::string rest = text.substr(10);
    if (!rest.empty()) {
        if (rest[0] != 'T' && rest[0] != ' ') return false;
        int tail = 0;
        // %n appears twice: after the minutes and after the seconds. tail therefore marks the end
        // of whichever form matched; without seconds the literal ':' fails, the result is 2, and
        // tail is 5. tail + 1 must equal the rest's length, the +1 being the 'T' or space, so
        // trailing text is refused; absent seconds stay 0.
        const int k = std::sscanf(rest.c_str() + 1, "%2d:%2d%n:%2d%n", &h, &mi, &tail, &s, &tail);
        if (k < 2 || size_t(tail) + 1 != rest.size()) return false;
    }
    // February allows 29 here, and the leap-year check below removes it in common years. Years
    // before 1970 are refused, so the result is never negative.
    static const int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > kMonthDays[mo - 1] || h < 0 || h > 23 || mi < 0 ||
        mi > 59 || s < 0 || s > 59)
        return false;
    // A leap year is divisible by 4, except century years, which must also be divisible by 400.
    if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return false;
    seconds = DaysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

// Returns an empty string for Command::None; the result is used in messages such as "Try 'vok list
// --help'".
const char* CommandName(Command command) {
    switch (command) {
        case Command::List: return "list";
        case Command::Test: return "test";
        case Command::Extract: return "extract";
        case Command::Cat: return "cat";
        case Command::Create: return "create";
        case Command::Sfx: return "sfx";
        case Command::CatalogTemplate: return "catalog-template";
        case Command::None: break;
    }
    return "";
}

// Command::None falls through to the overall tool help.
const char* HelpText(Command command) {
    switch (command) {
        case Command::List: return kListHelp;
        case Command::Test: return kTestHelp;
        case Command::Extract: return kExtractHelp;
        case Command::Cat: return kCatHelp;
        case Command::Create: return kCreateHelp;
        case Command::Sfx: return kSfxHelp;
        case Command::CatalogTemplate: return kCatalogTemplateHelp;
        case Command::None: break;
    }
    return kToolHelp;
}

// Options is reset first, so nothing from an earlier call remains. argv[0] is skipped. --version
// is recognised only as the first argument; later it is an unknown option.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error) {
    options = Options();
    int i = 1;
    if (i >= argc) {
        error = "no command given";
        return false;
    }
    std::string first = argv[i++];
    if (first == "--version" || first == "-V") {
        options.version = true;
        return true;
    }
    // Only the word "help" takes a topic, exactly one. After a bare --help or -h any further
    // argument is an error, and so is a second topic.
    if (first == "--help" || first == "-h" || first == "help") {
        options.help = true;
        if (first == "help" && i < argc) {
            const std::string topic = argv[i++];
            for (const CommandEntry& c : kCommands)
                if (topic == c.name) options.command = c.command;
            if (options.command == Command::None) {
                error = "unknown command '" + topic + "'";
                return false;
            }
        }
        if (i < argc) {
            error = std::string("unexpected argument '") + argv[i] + "'";
            return false;
        }
        return true;
    }
    for (const CommandEntry& c : kCommands)
        if (first == c.name) options.command = c.command;
    if (options.command == Command::None) {
        error = "unknown command '" + first + "'";
        return false;
    }
    // cat is extract with its output sent to standard output, and sets the same flag extract's -p
    // sets.
    if (options.command == Command::Cat) options.toStdout = true;

    std::vector<std::string> operands;
    bool endOfOptions = false;
    const Command cmd = options.command;
    std::string folder;  // create: the folder -C has put in force
    // The first operand of create names the archive and is never a source. For example, "create
    // a.vok -C src x -C ../doc y" stores x from "src" and y from "src/../doc"; false marks each as
    // a path, not a -T list.
    auto addOperand = [&](const std::string& arg) {
        // create: the first operand names the archive (from the current
        // folder), the others are read from the folder -C has put in force.
        if (cmd == Command::Create && !operands.empty())
            options.sources.push_back({folder, arg, false});
        operands.push_back(arg);
    };
    // Takes the next argument as the value, whatever it looks like, so "-C -x" uses "-x" as a
    // folder name.
    auto needValue = [&](const std::string& name, std::string& out) -> bool {
        if (i >= argc) {
            error = "option " + name + " needs a value";
            return false;
        }
        out = argv[i++];
        return true;
    };
    while (i < argc) {
        std::string arg = argv[i++];
        // Arguments not starting with '-', a lone "-", and everything after "--" are operands.
        // Options and operands may therefore be mixed in any order.
        if (endOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            addOperand(arg);
            continue;
        }
        if (arg == "--") {
            endOfOptions = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--password-file") {
            if (!needValue(arg, options.passwordFile)) return false;
        } else if (arg == "-p" && cmd == Command::Extract) {
            options.toStdout = true;
        } else if (arg == "-C" && cmd == Command::Create) {
            std::string dir;
            if (!needValue(arg, dir)) return false;
            if (dir.empty()) {
                error = "option -C needs a folder";
                return false;
            }
            // Each -C is taken from the one before it, as a change of folder.
            const bool absolute = dir[0] == '/' || dir[0] == '\\' || (dir.size() >= 2 && dir[1] == ':');
            // An absolute folder replaces the current one, and a relative one is joined to it: "-C
            // a -C b" gives "a/b".
            folder = absolute || folder.empty() ? dir : folder + "/" + dir;
        } else if (arg == "-T" && cmd == Command::Create) {
            std::string list;
            if (!needValue(arg, list)) return false;
            // The list is recorded with the folder in force, and true marks it as a -T list rather
            // than a path. Its place among the path operands is kept.
            options.sources.push_back({folder, list, true});
        } else if (arg == "--null" && cmd == Command::Create) {
            options.nullSeparated = true;
        } else if ((arg == "-x" || arg == "--exclude") && cmd != Command::Sfx && cmd != Command::CatalogTemplate) {
            std::string mask;
            if (!needValue(arg, mask)) return false;
            if (mask.empty()) {
                error = "option " + arg + " needs a mask";
                return false;
            }
            options.excludes.push_back(mask);
        } else if (arg == "--json" && cmd == Command::List) {
            options.json = true;
        } else if (arg == "--password" || arg == "-p" || arg.rfind("--password=", 0) == 0 ||
                   (arg.size() > 2 && arg.rfind("-p", 0) == 0)) {
            error = "a password is not taken from the command line; use --password-file FILE or VOK_PASSWORD";
            return false;
        } else if (arg == "-q" && (cmd == Command::Test || cmd == Command::Extract || cmd == Command::Cat ||
                                   cmd == Command::Create)) {
            options.quiet = true;
        } else if (arg == "-v" && cmd == Command::Extract) {
            options.verbose = true;
        } else if (arg == "-C" && cmd == Command::Extract) {
            if (!needValue(arg, options.destination)) return false;
            if (options.destination.empty()) {
                error = "option -C needs a folder";
                return false;
            }
        } else if (((arg == "-y" || arg == "-n") && cmd == Command::Extract) ||
                   (arg == "-y" && cmd == Command::Create)) {
            ReplacePolicy p = arg == "-y" ? ReplacePolicy::Always : ReplacePolicy::Never;
            if (options.replace != ReplacePolicy::Ask && options.replace != p) {
                error = "options -y and -n exclude each other";
                return false;
            }
            options.replace = p;
        } else if (arg == "--comment" && cmd == Command::Create) {
            if (!needValue(arg, options.commentFile)) return false;
        } else if (arg == "--encrypt" && cmd == Command::Create) {
            options.encrypt = true;
        } else if (arg == "--encrypt-headers" && cmd == Command::Create) {
            options.encrypt = true;
            options.encryptHeaders = true;
        } else if (arg == "--volume-size" && cmd == Command::Create) {
            std::string v;
            if (!needValue(arg, v)) return false;
            if (!ParseSize(v, options.volumeSize)) {
                error = "bad volume size '" + v + "'";
                return false;
            }
        } else if (arg.size() == 3 && arg[0] == '-' && arg[1] == 'm' && cmd == Command::Create) {
            if (arg[2] < '0' || arg[2] > '5') {
                error = "compression level " + arg + " is not one of -m0 .. -m5";
                return false;
            }
            options.level = arg[2] - '0';
        } else if (arg == "-s" && cmd == Command::Create) {
            options.solid = true;
        } else if (arg == "--dict" && cmd == Command::Create) {
            std::string v;
            if (!needValue(arg, v)) return false;
            uint64_t size = 0;
            // size & (size - 1) is zero only for powers of two, so 0x30000 is refused although it
            // lies within 64 KiB to 4 MiB.
            if (!ParseSize(v, size) || size < 0x10000 || size > 0x400000 || (size & (size - 1)) != 0) {
                error = "bad dictionary size '" + v + "' (a power of two from 64k to 4m)";
                return false;
            }
            options.dictSize = uint32_t(size);
        } else if (arg == "--catalog" && cmd == Command::Sfx) {
            if (!needValue(arg, options.catalogFile)) return false;
        } else if (arg == "--module" && (cmd == Command::Sfx || cmd == Command::CatalogTemplate)) {
            if (!needValue(arg, options.moduleFile)) return false;
        } else if (arg == "--codepage" && (cmd == Command::Sfx || cmd == Command::CatalogTemplate)) {
            std::string v;
            if (!needValue(arg, v)) return false;
            uint64_t page = 0;
            // Checking for plain digits first stops ParseSize from accepting a suffix, as in "1k".
            // ParseSize also refuses 0, and anything above 65535 is refused here.
            if (v.find_first_not_of("0123456789") != std::string::npos || !ParseSize(v, page) || page > 65535) {
                error = "bad code page '" + v + "'";
                return false;
            }
            options.codePage = uint32_t(page);
        } else if (arg == "--icon" && cmd == Command::Sfx) {
            if (!needValue(arg, options.iconFile)) return false;
        } else if (arg == "--bitmap" && cmd == Command::Sfx) {
            if (!needValue(arg, options.bitmapFile)) return false;
        } else if (arg == "--version-info" && cmd == Command::Sfx) {
            std::string v;
            if (!needValue(arg, v)) return false;
            const size_t eq = v.find('=');
            // The name must not be empty, but the value may be: "Comments=" is kept with an empty
            // value.
            if (eq == std::string::npos || eq == 0) {
                error = "--version-info needs NAME=VALUE, not '" + v + "'";
                return false;
            }
            options.versionInfo.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (arg == "--elevation" && cmd == Command::Sfx) {
            if (!needValue(arg, options.elevation)) return false;
            if (options.elevation != "asInvoker" && options.elevation != "highestAvailable" &&
                options.elevation != "requireAdministrator") {
                error = "--elevation takes asInvoker, highestAvailable or requireAdministrator";
                return false;
            }
        } else if (arg == "--mtime" && cmd == Command::Create) {
            std::string v;
            if (!needValue(arg, v)) return false;
            if (!ParseTimestamp(v, options.mtime)) {
                error = "bad time '" + v + "' (seconds since 1970-01-01 UTC, or YYYY-MM-DD[THH:MM[:SS]])";
                return false;
            }
            // A separate flag is needed because 0 is a valid time and cannot mark "not given".
            options.haveMtime = true;
        } else {
            error = "unknown option '" + arg + "' for " + CommandName(cmd);
            return false;
        }
    }
    // With --help the operand checks are skipped, so "vok list --help" needs no archive. Options
    // that are unknown or badly formed have already failed above.
    if (options.help) return true;

    switch (cmd) {
        case Command::List:
        case Command::Test:
        case Command::Extract:
        case Command::Cat:
            if (operands.empty()) {
                error = std::string(CommandName(cmd)) + " needs an archive";
                return false;
            }
            // The first operand is the archive, and each one after it is a name or mask that
            // selects entries.
            options.archive = operands[0];
            options.masks.assign(operands.begin() + 1, operands.end());
            for (const std::string& m : options.masks) {
                if (m.empty()) {
                    error = "an empty name selects nothing";
                    return false;
                }
            }
            break;
        case Command::Create:
            // At least one source is needed, a path or a -T list. "create a.vok -T list.txt"
            // therefore passes with no path operand.
            if (operands.empty() || options.sources.empty()) {
                error = "create needs an archive name and at least one path (or -T FILE)";
                return false;
            }
            options.archive = operands[0];
            break;
        case Command::Sfx:
            // Exactly two operands: the output first, then the archive.
            if (operands.size() != 2) {
                error = "sfx takes an output name and an archive";
                return false;
            }
            options.output = operands[0];
            options.archive = operands[1];
            break;
        case Command::CatalogTemplate:
            if (!operands.empty()) {
                error = "catalog-template takes no operands; it prints to standard output";
                return false;
            }
            break;
        case Command::None:
            break;
    }
    return true;
}
