// ArchiveWriter builds Vok archives: files and folders with relative paths,
// Unicode names, times with 100 ns remainders, attributes, sizes above 4 GiB,
// an optional comment, optional AES encryption of the data and of the
// headers, and optional splitting into numbered volumes of a fixed size.
// Entry data is stored, or compressed by the packer the options give
// (common/entry_packer.h), optionally as one solid stream; an entry that
// does not shrink is stored.
//
// Use:
//     ArchiveWriter writer;
//     WriterOptions options;                 // password, volumes, ...
//     writer.Create("out.vok", options);     // or CreateInMemory(options)
//     writer.SetComment(text, size, false);  // before the first entry
//     WriterEntry e; e.name = "dir/a.txt"; e.data = bytes; e.size = n;
//     writer.Add(e);
//     writer.Finish();                       // end block; closes the file
//
// Every operation returns false on failure (a bad name, an unreadable source
// file, a call out of order, an existing file the replace check keeps);
// write errors on the output file follow the file layer's error policy. An
// archive that is not finished is deleted when the writer ends, every volume
// written so far with it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "archive/block.h"
#include "common/dynarray.h"
#include "crypto/aes.h"
#include "common/entry_packer.h"
#include "platform/file.h"
#include "platform/fsops.h"

// Decides whether the writer may write over a file that is already there.
class WriterReplaceCheck {
public:
    virtual ~WriterReplaceCheck();
    // path (the archive, or a volume about to be started) exists: true
    // replaces it; false leaves it as it is and the writing fails.
    virtual bool MayReplace(const char* path) = 0;
};

struct WriterOptions {
    // Encrypts every entry's data with this password (ANSI, at most 127
    // characters); null or empty: no encryption. The comment's data is
    // encrypted only together with the headers, so that a self-extractor
    // can read its script before it asks for the password.
    const char* password = nullptr;
    // Encrypts every block header after the main block as well (needs a
    // password).
    bool encryptHeaders = false;
    // Splits the archive into numbered volumes of at most this many bytes
    // each; 0: one file. Needs a file output. Only a name of the form
    // "set.partN.vok" (or "set.partN") gives the first volume's number; any
    // other name gets ".part1" before its extension ("report4.vok" becomes
    // "report4.part1.vok").
    int64_t volumeSize = 0;
    // With volumeSize: name the volumes in the old scheme, the number in the
    // extension (set.vok, set.v00, set.v01, ...), and leave the numbered-names
    // flag out of the main blocks. The first name is used as given.
    bool oldVolumeNames = false;
    // Host system recorded for entries that do not give their own.
    uint8_t hostSystem = kHostWindows;
    // Asked before the archive or any volume is written over an existing
    // file; null: existing files are replaced.
    WriterReplaceCheck* replaceCheck = nullptr;
    // Compresses entry data (the comment's too); null: everything is stored.
    // The packer must outlive the writer's last call.
    EntryPacker* packer = nullptr;
    // With a packer: the files form one solid stream, each compressed file
    // going on from the ones before it (the archive is marked solid).
    bool solid = false;
};

struct WriterEntry {
    // Relative path in UTF-8; "/" and "\" both separate folders. Leading
    // separators and "./" are dropped; drive prefixes and ".." parts are
    // refused.
    const char* name = nullptr;
    bool isFolder = false;
    // The contents: size bytes at data, or the file sourcePath (read while
    // writing; size is then taken from the file).
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    const char* sourcePath = nullptr;
    // DOS/Windows attribute bits; 0 gives 0x20 for a file, 0x10 for a folder.
    uint32_t attributes = 0;
    // Times; a year of 0 leaves a time out (an unset modification time is
    // stored as 1980-01-01 00:00:00).
    TimeValue modified{};
    TimeValue created{};
    TimeValue accessed{};
};

class ArchiveWriter {
public:
    ArchiveWriter();
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Starts an archive in the file path (the first volume's name when
    // splitting). False when the file cannot be created or the options are
    // inconsistent.
    bool Create(const char* path, const WriterOptions& options);
    // Starts an archive in memory (no volumes); see Memory().
    bool CreateInMemory(const WriterOptions& options);

    // Sets the archive comment, stored as a "CMT" service block right after
    // the main block. Only before the first entry. utf16: text holds UTF-16LE
    // units (size in bytes).
    bool SetComment(const uint8_t* text, size_t size, bool utf16);
    // The same with the bytes of a file (a script comment).
    bool SetCommentFromFile(const char* path);

    // Appends one entry.
    bool Add(const WriterEntry& entry);
    // Appends a file or folder from disk under the archive name (UTF-8),
    // taking its size, attributes and times from the file system.
    bool AddFromDisk(const char* diskPath, const char* archiveName);

    // Writes the end block and closes the output. False when nothing was
    // started or an earlier step failed.
    bool Finish();

    // The archive bytes of CreateInMemory (valid after Finish).
    const uint8_t* MemoryData() const;
    size_t MemorySize() const;
    // Number of volume files written (1 without splitting).
    uint32_t VolumeCount() const { return volumeIndex + 1; }
    // Name of the file currently written (the last volume after Finish).
    const char* CurrentName() const { return currentName; }

    struct Sink;  // output target (memory or file); internal

private:
    bool Start(const WriterOptions& options);
    bool EnsureStarted();
    bool BeginVolume();
    bool EndVolume(bool nextFollows);
    bool WriteHeaderBlock(const uint8_t* header, uint32_t size);
    uint32_t StoredHeaderSize(uint32_t plainSize) const;
    bool WriteEntry(const WriterEntry& entry, const uint8_t* storedName,
                    uint32_t nameLength, bool unicode, FileHandle* source,
                    uint64_t size, bool service, uint32_t serviceAttributes);
    bool WriteRaw(const void* data, size_t size);
    int64_t Position() const;
    bool SeekTo(int64_t position);
    void FillSalt(uint8_t* salt);

    Sink* sink;
    WriterOptions opts;
    char passwordCopy[kPasswordCapacity];
    bool encryptData;
    bool started;
    bool headerWritten;
    bool finished;
    bool failed;
    uint32_t volumeIndex;
    int64_t volumeUsed;
    bool CreateOutput(const char* path);

    char currentName[kNameCapacity];
    char firstName[kNameCapacity];
    DynArray comment;      // bytes
    bool commentUtf16;
    bool hasComment;
    bool solidStarted;     // a file went into the solid stream
    AesContext headerCipher;
    AesContext dataCipher;
    uint8_t headerSalt[8];
    uint64_t saltCounter;
};
