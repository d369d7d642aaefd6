// Shared pieces of the commands that act after (and just before) extraction:
// Setup and Presetup, Shortcut, Delete and the temporary folder.
//
// The logic here is free of the window system. What the commands ask of the
// file system goes through NameLookup (and DeleteSystem in delete.h), so that
// the decisions can be checked against a made-up set of names.
#pragma once
#include <cstddef>
#include <cstdint>

// Names in the destination, which is the current directory while the
// commands run.
class NameLookup {
public:
    virtual ~NameLookup() {}
    // A file or folder of that name exists (relative names: in the current
    // directory).
    virtual bool Exists(const char* name) const = 0;
    // The system's absolute form of the name into out (kPathCapacity bytes).
    virtual void FullPath(const char* name, char* out) const = 0;
};

// NameLookup through the platform layer (FileExists, GetFullPath).
class SystemNameLookup : public NameLookup {
public:
    bool Exists(const char* name) const override;
    void FullPath(const char* name, char* out) const override;
};

// The temporary folder of TempMode: "VokSFX" followed by a number, directly
// inside the system's temporary folder.
constexpr char kTempFolderPrefix[] = "VokSFX";

// The candidate for number n: tempPath (a '\' is added when it does not end
// with one) + "VokSFX" + n. out holds outSize bytes and is always
// terminated; false when the candidate does not fit.
bool TempFolderCandidate(const char* tempPath, int n, char* out, size_t outSize);

// The first candidate that does not exist yet (n = 0, 1, 2, ...); false when
// none fits or none is free among the first 100000.
bool FindFreeTempFolder(const char* tempPath, const NameLookup& names, char* out, size_t outSize);

// Whether the last component of dir begins with "VokSFX" (case ignored): the
// only folders the end of a temporary-mode run removes.
bool IsTempFolderPath(const char* dir);
