// Pure functions on path names, in both name forms (ANSI bytes and UTF-16),
// and the conversion of an archived name into a safe relative local path.
//
// Both '\' and '/' are separators. Path buffers hold kPathCapacity
// characters (1023 and a terminator). Functions marked "stepping" walk
// ANSI strings by characters (NextChar) when the code page is multi-byte,
// so a trail byte is never taken for a separator, dot or colon.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

bool IsPathSeparator(int c);

// Just after the last separator (stepping); with none, after a leading
// drive prefix "X:" (X a single-byte character), else the start.
const char* PointToName(const char* path);
char* PointToName(char* path);
const WideChar* PointToName(const WideChar* path);
WideChar* PointToName(WideChar* path);

// The start of the last character (stepping); the start when empty.
const char* PointToLastChar(const char* path);

// The last dot inside the name part, or null.
const char* GetExtension(const char* path);
// The path has an extension equal to ext (without its dot), ignoring case.
bool CompareExtension(const char* path, const char* ext);

// '*' or '?' in the wide name when it is present and non-empty, else in the
// byte name when present; false when both are absent.
bool HasWildcards(const char* name, const WideChar* wide);

// Copies the text before PointToName(path) into out (kPathCapacity bytes):
// the folder with its trailing separator, or the drive prefix; "" for a
// bare name.
void GetPathPart(const char* path, char* out);
void GetPathPart(const WideChar* path, WideChar* out);

// Cuts the name: C:\x → C:\, \x → \, a\x → a, x → "".
void RemoveNameFromPath(char* path);
void RemoveNameFromPath(WideChar* path);

// Turns every '/' into '\' (stepping). With out distinct from src: when src
// has size or more bytes, out becomes "" and is returned; otherwise src is
// copied into out and converted there. With out null src itself changes.
char* SlashesToBackslashes(char* src, char* out, size_t size);

// First byte (upper-cased as OEM) in A..Z and second byte ':'.
bool IsDriveLetter(const char* path);

// "X:\" for a drive path; "\\server\share\" (or the whole path when nothing
// follows the share) for a network path; "" otherwise. out: kPathCapacity.
void GetPathRoot(const char* path, char* out);

// The system's absolute form of name into out (kPathCapacity bytes); the
// name itself when the system cannot make one. Returns out.
char* GetFullPath(const char* name, char* out);

// Drops every prefix of an archived name that could lead outside the
// destination: everything up to the last "\..\" (either separator), drive
// prefixes, "\\server\share\" prefixes, leading separators and leading
// "." / ".." components, and a whole name of "..". Returns the position of
// the kept text in name; when out is given (kPathCapacity units) at most
// 1023 characters of it are copied there and terminated. Bytes are tested
// one by one (no stepping).
const char* StripUnsafePrefix(const char* name, char* out);
const WideChar* StripUnsafePrefix(const WideChar* name, WideChar* out);

// False for "", for a ':' at byte offset 2 or later, for a character below
// 32 (stepping) and for any of ? * < > | ".
bool IsValidName(const char* name);
// Replaces the characters IsValidName refuses by '_' (stepping; the colon
// of a drive prefix at offset 1 stays).
void ReplaceInvalidChars(char* name);

// Makes the local names of an archive entry. oemName is the entry's byte
// name in the OEM code page; unicodeName its UTF-16 name (null or empty when
// it has none). localName (kPathCapacity bytes, ANSI) and wideLocalName
// (kPathCapacity units; "" when there is no Unicode name) receive relative
// names that never lead outside the destination folder:
//   1. the OEM name is converted to the ANSI code page;
//   2. with a Unicode name: the wide local name is its stripped form
//      (StripUnsafePrefix); its ANSI conversion replaces the name of step 1
//      when it converts and passes IsValidName;
//   3. the local name is the stripped form of the resulting ANSI name;
//   4. in both names, a component that Windows would open as a device (CON,
//      PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, with any extension)
//      gets an underscore in front ("nul.txt" becomes "_nul.txt"), cut to
//      the buffer when it grows.
// Returns false when a name had to be cut in step 4: the caller must not
// use it (two different entries could end up under one name).
bool MakeLocalName(const char* oemName, const WideChar* unicodeName, char* localName,
                   WideChar* wideLocalName);
