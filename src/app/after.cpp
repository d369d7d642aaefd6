/*
 * Names the temporary folder used in temporary mode and checks names in the destination.
 * TempFolderCandidate builds one candidate for a number, FindFreeTempFolder tries numbers upward
 * until the NameLookup reports a candidate as absent, and IsTempFolderPath recognizes such folders
 * by their last component. SystemNameLookup answers lookups through the platform file functions.
 */
#include "app/after.h"

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/paths.h"

bool SystemNameLookup::Exists(const char* name) const {
    // An empty name counts as absent without asking the file system.
    return name[0] != 0 && FileExists(name, nullptr);
}

void SystemNameLookup::FullPath(const char* name, char* out) const {
    GetFullPath(name, out);
}

bool TempFolderCandidate(const char* tempPath, int n, char* out, size_t outSize) {
    if (outSize == 0)
        return false;
    out[0] = 0;
    size_t length = StrLen(tempPath);
    bool needSeparator = length == 0 || !IsPathSeparator(static_cast<uint8_t>(*PointToLastChar(tempPath)));
    char number[16];
    size_t digits = static_cast<size_t>(FormatText(number, sizeof(number), "%d", n));
    // Example: "C:\Temp" (7) + separator (1) + prefix (6) + "12" (2) is 16 characters, so outSize
    // must be at least 17.
    size_t needed = length + (needSeparator ? 1 : 0) + (sizeof(kTempFolderPrefix) - 1) + digits;
    // A cut candidate would name some other folder.
    if (needed + 1 > outSize)
        return false;
    FormatText(out, outSize, "%s%s%s%s", tempPath, needSeparator ? "\\" : "", kTempFolderPrefix, number);
    return true;
}

bool FindFreeTempFolder(const char* tempPath, const NameLookup& names, char* out, size_t outSize) {
    for (int n = 0; n < 100000; ++n) {
        // The digits never get fewer as n grows, so a candidate too long for n stays too long for
        // every later n.
        if (!TempFolderCandidate(tempPath, n, out, outSize))
            return false;
        if (!names.Exists(out))
            return true;
    }
    // out still holds the last, taken candidate; it is cleared so that no caller uses it.
    out[0] = 0;
    return false;
}

bool IsTempFolderPath(const char* dir) {
    const char* name = PointToName(dir);
    size_t prefix = sizeof(kTempFolderPrefix) - 1;
    // The length check keeps the case-ignoring compare within names shorter than the prefix;
    // "C:\Temp\vokSFX3" matches.
    return StrLen(name) >= prefix && CompareNoCaseN(name, kTempFolderPrefix, prefix) == 0;
}
