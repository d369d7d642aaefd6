// Output files of extraction and the overwrite policy: a clash with an
// existing file is first checked against the 8.3 short alias of a different
// file (which is then moved out of the way), otherwise put to the front end
// (UiCallbacks::AskReplace: replace, keep, rename or cancel).
#pragma once
#include <cstdint>

#include "common/dynarray.h"
#include "common/types.h"

struct ExtractionSettings;
class FileHandle;
struct FileIdentity;

// Files that extraction must never open for writing or delete: the archive
// being read and every volume of its set, compared by file identity, so
// that no other name of them (a hard link, a symbolic link, another
// spelling) gets past.
class ProtectedFiles {
public:
    ProtectedFiles();
    void Clear() { ids.Clear(); }
    void Add(const FileIdentity& id);
    // Adds the file the name leads to; false when there is none.
    bool AddByName(const char* name, const WideChar* wide);
    // The name leads to one of the files.
    bool Holds(const char* name, const WideChar* wide) const;
    bool Holds(const FileIdentity& id) const;
    size_t Count() const;

private:
    DynArray ids;  // FileIdentity records, as bytes
};

struct OutputResult {
    bool created;    // the file was created (or, without a file, the clash removed)
    bool declined;   // the user chose to keep the existing file
    bool protectedFile;  // the name leads to a protected file: nothing was done
    bool linkInPath;     // a folder of the name below the destination is a
                         // symbolic link: nothing was done
};

// Creates the output file name / wide (both kPathCapacity buffers, either
// may change: a rename replaces name and empties wide). With file null no
// file is created: an existing file under the name (standing where a folder
// is to be made) is deleted when the user agrees. dosTime and size describe
// the archived entry for the prompt. The answer "C" ends the run through
// FatalExit with exit code 255. A name (also one the user renames to) that
// leads to one of the protected files (when given) is neither replaced nor
// asked about. Reports nothing itself.
OutputResult CreateOutput(const ExtractionSettings& settings, FileHandle* file, char* name,
                          WideChar* wide, uint32_t dosTime, int64_t size, int32_t overwriteMode,
                          const ProtectedFiles* keep = nullptr);

// The name goes through a symbolic link (or another reparse point) in one
// of its folders below settings.destination. The destination and the
// folders above it are the user's choice, as is a renamed name outside it.
bool LinkInFolders(const ExtractionSettings& settings, const char* name, const WideChar* wide);

// When name is taken only by the 8.3 short alias of a file with a different
// long name, gives that file a new alias (by moving it away and back while a
// placeholder holds the wanted name). True when such a clash was removed.
bool FreeShortNameAlias(const char* name, const WideChar* wide);
