// The one object through which files are opened, created, read, written
// and positioned, and the process-wide table of open files.
//
// Error policy: while reportErrors is true (always, except inside
// CloseAllOpenFiles) a failed read, positioning or close is reported and
// ends the run through FatalExit (read: message 117, exit code 2;
// positioning: no message, 2; close: message 118, 2); a failed write first
// asks the write-retry prompt (Retry rewrites the whole buffer from where
// the failed write began), and on Cancel reports message 116 and ends the
// run with exit code 5. While reportErrors is false every operation fails
// quietly with its failure value.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/types.h"

struct FileIdentity;
struct TimeValue;

// Positioning methods.
enum SeekMethod : int {
    kSeekBegin = 0,
    kSeekCurrent = 1,
    kSeekEnd = 2,
};

// The operating system's file handle (a HANDLE on Windows, a descriptor on
// POSIX); kInvalidOsHandle means "not open".
using OsHandle = intptr_t;
constexpr OsHandle kInvalidOsHandle = -1;

class FileHandle {
public:
    FileHandle();
    // A file created here and never closed is incomplete: it is closed and
    // deleted. An opened file is closed.
    virtual ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // Opens an existing file for reading (and writing when forUpdate);
    // shareWrite lets others write to it meanwhile. Either name may be null.
    // On failure the object keeps its former handle and names. createdHere
    // becomes false whatever the outcome. Does not close an open handle.
    bool OpenExisting(const char* name, const WideChar* wide, bool forUpdate = false,
                      bool shareWrite = false);
    // OpenExisting for reading; a failure is reported (109 "Cannot open %s",
    // exit code unchanged).
    bool OpenExistingOrReport(const char* name, const WideChar* wide);
    // Creates a file, or empties an existing one, for reading and writing.
    // createdHere becomes true even on failure; the names are stored.
    bool CreateForWrite(const char* name, const WideChar* wide);
    // CreateForWrite; a failure is reported (110 "Cannot create %s", exit
    // code 9).
    bool CreateForWriteOrReport(const char* name, const WideChar* wide);
    // CreateForWrite that never writes through a symbolic link (on Windows
    // any reparse point) at the name: with one there it fails.
    bool CreateForWriteNoFollow(const char* name, const WideChar* wide);

    // Closes the handle: true when it was not open or closed fine; a failed
    // close is reported (118, exit code 2) and ends the run. closeCount
    // grows in every case.
    bool Close();
    // Closes if open, then deletes the file by its name.
    bool CloseAndDelete();

    // Reads up to count bytes: the count read (0 at the end, short counts
    // as they come); a failure ends the run (-1 when not reporting).
    int32_t Read(void* buffer, uint32_t count);
    // One read: the count read, -1 on failure (a pipe or character device
    // that fails a read above 20,000 bytes is retried once with 20,000).
    int32_t ReadOnce(void* buffer, uint32_t count);
    // One byte through Read; 0 at the end of the file.
    uint8_t ReadByte();
    // Writes all count bytes under the error policy; count 0 does nothing.
    void Write(const void* buffer, uint32_t count);

    // Positions without reporting; true with no file open. A negative
    // offset from the current position or the end is made absolute first.
    bool TrySeek(int64_t offset, int method);
    // TrySeek; a failure ends the run (exit code 2).
    void SeekTo(int64_t offset, int method = kSeekBegin);
    // The current position; a failure ends the run (-1 when not reporting).
    int64_t Position();
    // The file's length; the position is kept.
    int64_t Length();
    // Makes the file length bytes long and returns to its start.
    void ReserveLength(int64_t length);
    // Tells the system the length the new file being written will have,
    // where setting it ahead pays (Windows: ReserveLength, and the file is
    // deleted on every way the run can end before it is complete). Where it
    // does not (POSIX), the length is never set ahead, so that a killed
    // process never leaves a full-size file of zeros; the space is reserved
    // without changing the length where the file system can, and what a
    // shorter file leaves of it is freed when the file is closed.
    void ExpectLength(int64_t length);
    // Ends the file at the current position.
    bool CutAtPosition();

    // Sets the times (null or year 0: left as they are).
    bool SetTimes(const TimeValue* modified, const TimeValue* created, const TimeValue* accessed);
    // Sets the attributes by the file's name, open or not.
    bool SetAttributes(uint32_t attributes);
    // The handle is a character device or a pipe.
    bool IsStreamDevice();
    // The identity of the open file (see fsops.h); false when not open.
    bool GetIdentity(FileIdentity& id);

    bool IsOpen() const { return handle != kInvalidOsHandle; }
    OsHandle Handle() const { return handle; }
    bool CreatedHere() const { return createdHere; }
    bool ReportsErrors() const { return reportErrors; }
    uint32_t CloseCount() const { return closeCount; }
    // The names of the file opened or created last (kept after a close).
    const char* NarrowName() const { return narrowName; }
    const WideChar* WideName() const { return wideName; }

protected:
    OsHandle handle;
    bool createdHere;
    bool reportErrors;
    char narrowName[kPathCapacity];
    WideChar wideName[kPathCapacity];
    uint32_t closeCount;
    // Space was reserved past the file's end (ExpectLength): SetTimes or
    // Close frees what the writes did not fill.
    bool spaceReserved;

private:
    void FreeReservedSpace();
    bool Create(const char* name, const WideChar* wide, bool noFollow);
    void StoreNames(const char* name, const WideChar* wide);
    void EnterTable();
    void LeaveTable();
    friend bool CloseAllOpenFiles();
};

// Closes every file in the open-file table, deleting those created and
// never closed; reporting is switched off for them. True when every close
// or delete succeeded. Called by the fatal exit.
bool CloseAllOpenFiles();

// Number of slots in the open-file table; objects beyond it work normally
// but are not seen by CloseAllOpenFiles.
constexpr int kOpenFileSlots = 256;

// Keeps a file's position for a scope: moves it back at the end, unless the
// file was closed (and perhaps reopened) in between.
class PositionGuard {
public:
    explicit PositionGuard(FileHandle& file);
    ~PositionGuard();
    PositionGuard(const PositionGuard&) = delete;
    PositionGuard& operator=(const PositionGuard&) = delete;

private:
    FileHandle& file;
    int64_t position;
    uint32_t closeCount;
};

// Asked when a write fails while errors are reported: true for Retry, false
// for Cancel. fileName is the file's narrow name. The front end shows
// message 116 with caption 126 (Retry/Cancel); the default answers Cancel.
// The system's last-error value is kept across the prompt.
using WriteRetryPrompt = bool (*)(const char* fileName);
WriteRetryPrompt SetWriteRetryPrompt(WriteRetryPrompt prompt);
