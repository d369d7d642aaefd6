// Creating output files: alias clashes, the replace prompt, folders and
// read-only files in the way.
#include "extract/output.h"

#include <cstring>

#include "common/error.h"
#include "common/memory.h"
#include "common/run_state.h"
#include "common/ui_callbacks.h"
#include "extract/extractor.h"
#include "platform/os_services.h"
#include "platform/charset.h"
#include "platform/file.h"
#include "platform/fsops.h"
#include "platform/paths.h"

namespace {

// A name the user typed that stands on its own (drive, root or network
// path) rather than relative to the destination.
bool IsAbsoluteName(const char* name) {
    return IsPathSeparator((uint8_t)name[0]) || IsDriveLetter(name);
}

// Applies a rename answer to the output name; false (the name unchanged)
// when the result would not fit whole.
bool ApplyRename(const ExtractionSettings& settings, char* name, const char* typed) {
    // Folders are made along backslashes; either separator may be typed.
    char answer[kPathCapacity];
    if (StrLen(typed) >= sizeof(answer)) return false;
    SlashesToBackslashes(const_cast<char*>(typed), answer, sizeof(answer));
    char result[kPathCapacity];
    if (PointToName(answer) != answer) {
        // With a folder part the answer is a new path below the destination
        // (or an absolute path of the user's choice).
        if (IsAbsoluteName(answer)) {
            StrCopyBounded(result, answer, sizeof(result));
        } else {
            if (StrLen(settings.destination) + StrLen(answer) >= sizeof(result)) return false;
            StrCopyBounded(result, settings.destination, sizeof(result));
            StrAppendBounded(result, answer, sizeof(result));
        }
    } else {
        // A bare name replaces the name part: the file stays in its folder.
        StrCopyBounded(result, name, sizeof(result));
        char* part = PointToName(result);
        *part = 0;
        if (StrLen(result) + StrLen(answer) >= sizeof(result)) return false;
        StrAppendBounded(result, answer, sizeof(result));
    }
    StrCopy(name, result);
    return true;
}

// A folder of the path from the byte or unit offset start on is a link:
// each prefix of the path up to a separator is looked at. The narrow form
// steps over double-byte characters, so a trail byte is never taken for a
// separator.
bool NarrowFolderIsLink(const char* path, size_t start) {
    char prefix[kPathCapacity];
    for (const char* p = path + start; *p != 0; p = NextChar(p)) {
        if (!IsPathSeparator((uint8_t)*p) || p == path) continue;
        const size_t length = (size_t)(p - path);
        if (length >= sizeof(prefix)) return false;
        memcpy(prefix, path, length);
        prefix[length] = 0;
        if (IsLinkByName(prefix, nullptr)) return true;
    }
    return false;
}

bool WideFolderIsLink(const WideChar* path, size_t start) {
    WideChar prefix[kPathCapacity];
    for (size_t i = start; path[i] != 0; i++) {
        if (!IsPathSeparator(path[i]) || i == 0) continue;
        if (i >= kPathCapacity) return false;
        memcpy(prefix, path, i * sizeof(WideChar));
        prefix[i] = 0;
        if (IsLinkByName(nullptr, prefix)) return true;
    }
    return false;
}

}  // namespace

bool LinkInFolders(const ExtractionSettings& settings, const char* name, const WideChar* wide) {
    if (wide != nullptr && wide[0] != 0 && WideApiAvailable() != 0) {
        WideChar root[kPathCapacity];
        if (settings.wideDestination[0] != 0)
            WStrCopyBounded(root, settings.wideDestination, kPathCapacity);
        else if (!AnsiToWide(settings.destination, root, kPathCapacity))
            return false;
        const size_t start = WStrLen(root);
        return WStrCompareN(wide, root, start) == 0 && WideFolderIsLink(wide, start);
    }
    const size_t start = StrLen(settings.destination);
    return StrCompareN(name, settings.destination, start) == 0 && NarrowFolderIsLink(name, start);
}

ProtectedFiles::ProtectedFiles() : ids(1) {}

void ProtectedFiles::Add(const FileIdentity& id) {
    if (!Holds(id)) ids.Append(&id, sizeof(id));
}

bool ProtectedFiles::AddByName(const char* name, const WideChar* wide) {
    FileIdentity id;
    if (!GetFileIdentity(name, wide, id)) return false;
    Add(id);
    return true;
}

size_t ProtectedFiles::Count() const { return ids.Count() / sizeof(FileIdentity); }

bool ProtectedFiles::Holds(const FileIdentity& id) const {
    const size_t n = Count();
    for (size_t i = 0; i < n; i++) {
        FileIdentity held;
        memcpy(&held, ids.Bytes() + i * sizeof(FileIdentity), sizeof(held));
        if (SameFile(held, id)) return true;
    }
    return false;
}

bool ProtectedFiles::Holds(const char* name, const WideChar* wide) const {
    if (Count() == 0) return false;
    FileIdentity id;
    return GetFileIdentity(name, (wide && wide[0]) ? wide : nullptr, id) && Holds(id);
}

bool FreeShortNameAlias(const char* name, const WideChar* wide) {
    FindData found;
    if (!FindSingle(name, wide, found)) return false;
    if (found.name[0] == 0 || found.shortName[0] == 0) return false;
    const char* longPart = PointToName(found.name);
    if (CompareNoCase(longPart, found.shortName) == 0) return false;
    if (CompareNoCase(PointToName(name), found.shortName) != 0) return false;

    char temp[kPathCapacity];
    bool haveTemp = false;
    for (int i = 0; i < 10000; i += 123) {
        StrCopyBounded(temp, name, sizeof(temp));
        char* part = PointToName(temp);
        char number[32];
        FormatText(number, sizeof(number), "rtmp%d", i);
        *part = 0;
        StrAppendBounded(temp, number, sizeof(temp));
        if (!FileExists(temp, nullptr)) {
            haveTemp = true;
            break;
        }
    }
    if (!haveTemp) return false;

    char longPath[kPathCapacity];
    StrCopyBounded(longPath, name, sizeof(longPath));
    *PointToName(longPath) = 0;
    StrAppendBounded(longPath, longPart, sizeof(longPath));

    if (!MoveByName(longPath, temp)) return false;
    FileHandle placeholder;
    bool holding = false;
    if (!FileExists(name, nullptr)) holding = placeholder.CreateForWrite(name, nullptr);
    MoveByName(temp, longPath);
    if (holding) {
        placeholder.Close();
        placeholder.CloseAndDelete();
    }
    return true;
}

OutputResult CreateOutput(const ExtractionSettings& settings, FileHandle* file, char* name,
                          WideChar* wide, uint32_t dosTime, int64_t size, int32_t overwriteMode,
                          const ProtectedFiles* keep) {
    (void)overwriteMode;  // every clash is put to the front end
    OutputResult result = {false, false, false, false};
    bool aliasTried = false;
    // Each test is made again after a rename answer.
    for (;;) {
        if (LinkInFolders(settings, name, wide)) {
            result.linkInPath = true;
            return result;
        }
        // A link whose target is missing takes the name as well.
        if (!FileExists(name, wide) && !IsLinkByName(name, wide)) break;
        if (keep != nullptr && keep->Holds(name, wide)) {
            result.protectedFile = true;
            return result;
        }
        if (!aliasTried) {
            aliasTried = true;
            if (FreeShortNameAlias(name, wide)) continue;
        }
        char answer[kReplaceNameSize];
        StrCopyBounded(answer, name, sizeof(answer));
        const ReplaceAnswer a = Ui().AskReplace(answer, dosTime, size < 0 ? 0 : (uint64_t)size);
        answer[sizeof(answer) - 1] = 0;
        if (a == kReplaceYes) break;
        if (a == kReplaceNo) {
            result.declined = true;
            return result;
        }
        if (a == kReplaceRename) {
            if (answer[0] == 0) continue;  // an empty new name: ask again
            // A new name that does not fit: the question again.
            if (ApplyRename(settings, name, answer) && wide) wide[0] = 0;
            continue;
        }
        if (a == kReplaceCancel) FatalExit(kExitUserBreak);
        // No answer: ask again, unless the run has been stopped meanwhile.
        if (!RunIsNormal()) FatalExit(kExitUserBreak);
    }

    const WideChar* w = (wide && wide[0]) ? wide : nullptr;
    // A link is replaced, never written through.
    if (IsLinkByName(name, w)) {
        if (!DeleteByName(name, w)) return result;
        if (file == nullptr) {
            result.created = true;
            return result;
        }
    }
    if (file && file->CreateForWriteNoFollow(name, w)) {
        result.created = true;
        return result;
    }
    ClearAttributesByName(name, w);
    MakePath(name, w, true);
    if (file)
        result.created = file->CreateForWriteNoFollow(name, w);
    else
        result.created = DeleteByName(name, w);
    return result;
}
