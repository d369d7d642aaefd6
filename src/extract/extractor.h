// The extraction driver: walks the blocks of one or more archives (following
// them into further volumes), and for every entry decides whether it is
// extracted, skipped or only decoded to keep a solid stream in step; makes
// folders and output files, moves the data through its own DataPipe into the
// LZ decoder or a plain copy, checks the CRC, sets times and attributes, and
// applies the security and stream data stored after an entry.
//
// Use (one run):
//     ExtractionSettings settings;            // defaults: command 'X', ask
//     settings.includeMasks.Add("*");         // what to extract
//     settings.archives.Add(archivePath);     // which archives
//     int32_t code = RunExtraction(settings, &myUi);
//
// The run talks to the user only through UiCallbacks and the error reporter,
// and leaves its verdict in the process-wide ErrorState (common/error.h),
// which it merges into and never resets. Output paths are the destination
// followed by the entry's safe relative name; with an empty destination they
// are relative to the current directory.
//
// A fatal error (write error, user break, memory) ends the run through
// FatalExit: in the module that ends the process; where the fatal-exit hook
// throws FatalExitSignal (command-line tool, tests) the caller catches it,
// and every object of the run is released on the way out.
#pragma once
#include <cstdint>

#include "archive/block.h"
#include "common/stringlist.h"
#include "common/types.h"
#include "decode/datapipe.h"
#include "decode/lz.h"
#include "extract/output.h"

class ArchiveReader;
class FileHandle;
class UiCallbacks;

// Values of ExtractionSettings::overwriteMode.
enum : int32_t {
    kOverwriteAsk = 0,  // every clash goes to UiCallbacks::AskReplace
};

// What one extraction run does. The constructor sets the defaults below; the
// caller then adds masks and archives.
struct ExtractionSettings {
    ExtractionSettings();
    // The password is overwritten with zeros.
    ~ExtractionSettings();
    ExtractionSettings(const ExtractionSettings&) = delete;
    ExtractionSettings& operator=(const ExtractionSettings&) = delete;

    // 'X': extract with the stored paths (the only command there is).
    char command;
    // Prefix of every single-byte output path ("" by default). Give it with
    // its trailing separator, for example "out\\" or "out/".
    char destination[kPathCapacity];
    // Prefix of every wide output path; when empty, destination converted
    // from the ANSI code page is used.
    WideChar wideDestination[kPathCapacity];
    // Empty at the start. The archive reader fills it when the archive's
    // headers are encrypted; when not empty it is also the entries' password.
    // A caller that knows the password may set it here beforehand.
    char password[kPasswordCapacity];
    // Include masks ("*" selects everything but the archiver's own
    // temporary files named "__vok_*"). Empty by default: with no mask no
    // entry is selected.
    StringList includeMasks;
    // Exclude masks: an entry one of them selects is left out even when an
    // include mask selects it. Empty by default.
    StringList excludeMasks;
    // The archives to extract, in order (single-byte names, optional wide
    // twins). Empty by default.
    StringList archives;
    // Apply stored security descriptors (default true).
    bool restoreSecurity;
    // Decode every selected entry and check its CRC, but create no file or
    // folder and set nothing (default false).
    bool testOnly;
    // When set, the data of every selected file goes to this open file (for
    // example standard output), one file after another; no file or folder
    // is made and nothing is set. Null by default.
    FileHandle* dataOutput;
    // kOverwriteAsk (default).
    int32_t overwriteMode;
    // Report an archive that ends without an end block as possibly
    // truncated even when its main block does not ask for one (default
    // false; see ArchiveReader::EndBlockExpected).
    bool requireEndBlock;
    // Non-zero: set that time on extracted files and folders. Defaults 4, 0,
    // 0: only the modification time is set.
    int32_t setModified;
    int32_t setCreated;
    int32_t setAccessed;
    // Set by the run: entries whose security data or streams this system
    // has no place for (they are passed over without a warning).
    uint32_t ntfsDataNotApplied;
};

// The driver. It is itself the DataPipe through which every entry's data
// flows, and owns one LZ decoder with its window for the whole run, so solid
// entries continue the decoder's state from one entry to the next.
class Extractor : public DataPipe {
public:
    Extractor();
    // Overwrites the password with zeros.
    ~Extractor() override;

    // Extracts every archive of settings.archives; merges exit code 1 at the
    // end when no file or folder was handled in the whole run.
    void ExtractArchives(ExtractionSettings& settings);

    // Number of folder entries to be created plus file entries whose data
    // was extracted, over the whole run.
    uint32_t FilesDone() const { return filesDone; }
    // The run stopped at an encrypted entry for want of a password.
    bool StoppedByPassword() const { return stoppedByPassword; }

private:
    // Extracts the archive named by archiveName / wideArchiveName.
    void ExtractArchive(ExtractionSettings& settings);
    // Handles the block the reader has just read (headerSize 0: none could
    // be read). False: stop processing this archive.
    bool ProcessHeader(ExtractionSettings& settings, ArchiveReader& reader, uint32_t headerSize);
    bool ProcessFolder(ExtractionSettings& settings, ArchiveReader& reader, bool extract,
                       const char* localName);
    bool ProcessFile(ExtractionSettings& settings, ArchiveReader& reader, const char* localName,
                     bool extract, bool solidSkip);
    // Switches the reader to the next volume; false (exit code 1 merged)
    // when that fails.
    bool SwitchVolume(ArchiveReader& reader);
    // Adds the archive the reader has open and every volume of its set
    // that exists under the names the volume switch tries.
    void ProtectArchiveFiles(ArchiveReader& reader);
    // Reports an entry left out because its output name is one of them.
    void ReportProtected(const char* name);
    // Reports an entry left out because a folder of its path is a link.
    void ReportLinkInPath(const char* name);
    // Reports an entry left out because its output name does not fit.
    void ReportNameTooLong(const char* localName);
    // Says why CreateOutput made nothing for outputName: it is one of the
    // archive's own files, a folder on its path is a link, or (unless the
    // user declined) it cannot be created (exit code 9).
    void ReportNotCreated(const OutputResult& result);
    // Makes the symbolic link of a Unix entry from its data (linkTarget),
    // when the target stays inside the destination; true when it was made.
    bool CreateLink(ExtractionSettings& settings, const char* localName, uint32_t dosTime);

    LzDecoder decoder;
    uint32_t filesDone;
    char archiveName[kPathCapacity];
    WideChar wideArchiveName[kPathCapacity];
    char password[kPasswordCapacity];
    bool lastOutputReady;
    bool avSeen;
    char outputName[kPathCapacity];
    WideChar wideOutputName[kPathCapacity];
    bool stoppedByPassword;
    // The split entry whose next part the walk may still meet as a block of
    // its own (its part before was passed over, not extracted), and whether
    // that entry has been reported as incomplete already: its later parts
    // are then passed over quietly.
    char splitName[kNameCapacity];
    bool splitLost;
    // The entry's output name would not fit its buffers whole.
    bool nameTooLong;
    // The archives of the run and their volumes: never written or deleted.
    ProtectedFiles protectedFiles;
    // The entry was made on Unix and this system applies its file mode.
    bool unixEntry;
    uint32_t unixMode;
    // A Unix symbolic link's target, read from its data.
    DynArray linkTarget;
    uint32_t ntfsDataNotApplied;
};

// One extraction run: installs ui for the run (the current UiCallbacks when
// null), constructs an Extractor, extracts every archive of the settings and
// puts the former UiCallbacks back. Returns the merged exit code
// (Errors().exitCode).
int32_t RunExtraction(ExtractionSettings& settings, UiCallbacks* ui = nullptr);
