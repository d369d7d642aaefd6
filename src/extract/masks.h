// Selection of archive entries by include masks.
//
// A mask is a file name pattern with '*' and '?', optionally with a folder
// part. A wildcard mask without a folder part matches the name part of an
// entry in any folder; with one it matches entries in that folder and its
// subfolders (and, when the folder part has wildcards, the whole path by
// pattern). A mask without wildcards matches an entry of that exact path. A mask that names a
// folder selects everything inside it. Comparisons ignore case. No wildcard
// mask ever selects an entry whose name part begins with "__vok_" (the
// archiver's own temporary files).
#pragma once
#include <cstdint>

#include "common/stringlist.h"
#include "common/types.h"

// Prefix of the archiver's temporary files, never selected by a wildcard.
constexpr const char kTempFilePrefix[] = "__vok_";

// Matching mode: a mask without a folder part matches in any folder.
constexpr int kMatchSubfolders = 4;

// Pattern match of a whole name against a whole mask ('*', '?'; a trailing
// "*." matches names without an extension, a trailing '.' in the mask
// matches a name without one). Case-insensitive.
bool MatchWildcard(const char* mask, const char* name);

// Whether the mask selects the entry name (single-byte, ANSI code page,
// '\' or '/' separators) in the given mode (only kMatchSubfolders is used).
bool MatchMask(const char* mask, const char* name, int mode);
// The same rules for a wide mask and name (UTF-16): '*' and '?' stand for
// whole characters (a surrogate pair is one), case folded by UpperWideChar.
bool MatchMask(const WideChar* mask, const WideChar* name, int mode);

// Whether the mask selects the entry. When the entry has a wide name or the
// mask a wide twin (null or empty: none), both are matched in their wide
// forms (a single-byte form converted where there is no other); otherwise
// the single-byte ones.
bool MaskSelects(const char* mask, const WideChar* wideMask, const char* name, const WideChar* wideName);

// 1-based number of the first mask of the list that selects the entry
// (MaskSelects), 0 when none does.
uint32_t SelectFile(StringList& masks, const char* name, const WideChar* wideName);
