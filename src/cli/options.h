// Command-line parsing of the vok tool: one subcommand, its operands and
// options. Parsing never touches the file system.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

enum class Command { None, List, Test, Extract, Cat, Create, Sfx, CatalogTemplate };

enum class ReplacePolicy { Ask, Always, Never };

struct Options {
    Command command = Command::None;
    bool help = false;                // --help given (for the tool or a command)
    bool version = false;             // --version / -V
    std::string archive;              // list/test/extract/create: the archive; sfx: the archive to attach
    std::string destination;          // extract -C
    std::vector<std::string> masks;   // list/test/extract/cat: names and masks selecting entries
    std::vector<std::string> excludes;  // -x / --exclude: masks leaving entries out
    bool toStdout = false;            // extract -p, cat: file data to standard output
    bool json = false;                // list --json
    ReplacePolicy replace = ReplacePolicy::Ask;
    std::string passwordFile;         // --password-file
    std::string commentFile;          // create --comment
    // create: the files and folders to store, each with the folder (-C) in
    // force where it was given; a list file (-T) stands for the paths in it.
    struct Source {
        std::string folder;  // "" : the current folder
        std::string path;    // a path, or with list the list file ("-": standard input)
        bool list = false;
    };
    std::vector<Source> sources;
    bool nullSeparated = false;       // create --null: -T lists are NUL-separated
    bool encrypt = false;             // create --encrypt
    bool encryptHeaders = false;      // create --encrypt-headers
    uint64_t volumeSize = 0;          // create --volume-size (0: one file)
    int level = 3;                    // create -m0..-m5 (0: store)
    bool solid = false;               // create -s
    uint32_t dictSize = 0x400000;     // create --dict
    std::string output;               // sfx: the self-extractor to write
    std::string catalogFile;          // sfx --catalog
    std::string moduleFile;           // sfx, catalog-template --module
    std::string iconFile;             // sfx --icon
    std::string bitmapFile;           // sfx --bitmap
    std::vector<std::pair<std::string, std::string>> versionInfo;  // sfx --version-info KEY=VALUE
    std::string elevation;            // sfx --elevation
    uint32_t codePage = 0;            // sfx, catalog-template --codepage (0: not given)
    bool haveMtime = false;           // create --mtime
    int64_t mtime = 0;                // create --mtime: seconds since 1970-01-01 UTC
    bool quiet = false;               // -q: no per-file lines
    bool verbose = false;             // extract -v: also what was not applied
};

// Parses argv[1..]. On failure returns false and puts a one-line reason into
// error; the caller prints it with a hint to --help and exits with 2.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// Help texts: for the tool as a whole (Command::None) or for one command.
const char* HelpText(Command command);

const char* CommandName(Command command);

// A point in time as seconds since 1970-01-01 UTC: a plain number, or a date
// YYYY-MM-DD with an optional time THH:MM or THH:MM:SS (or a space for the
// T), read as UTC.
bool ParseTimestamp(const std::string& text, int64_t& seconds);
