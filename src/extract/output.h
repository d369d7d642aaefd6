// Output files of extraction and the overwrite policy: a clash with an
// existing file is first checked against the 8.3 short alias of a different
// file (which is then moved out of the way), otherwise put to the front end
// (UiCallbacks::AskReplace: replace, keep, rename or cancel).
#pragma once
#include <cstdint>

#include "common/types.h"

struct ExtractionSettings;
class FileHandle;

struct OutputResult {
    bool created;   // the file was created (or, without a file, the clash removed)
    bool declined;  // the user chose to keep the existing file
};

// Creates the output file name / wide (both kPathCapacity buffers, either
// may change: a rename replaces name and empties wide). With file null no
// file is created: an existing file under the name (standing where a folder
// is to be made) is deleted when the user agrees. dosTime and size describe
// the archived entry for the prompt. The answer "C" ends the run through
// FatalExit with exit code 255. Reports nothing itself.
OutputResult CreateOutput(const ExtractionSettings& settings, FileHandle* file, char* name,
                          WideChar* wide, uint32_t dosTime, int64_t size, int32_t overwriteMode);

// When name is taken only by the 8.3 short alias of a file with a different
// long name, gives that file a new alias (by moving it away and back while a
// placeholder holds the wanted name). True when such a clash was removed.
bool FreeShortNameAlias(const char* name, const WideChar* wide);
