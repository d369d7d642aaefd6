// FileHandle: the error policy and the open-file table; the system calls
// themselves are the backend's (platform/os.h).
#include "platform/file.h"

#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "platform/charset.h"
#include "platform/fsops.h"
#include "platform/os.h"
#include "platform/system.h"

namespace {

// Handles the fatal clean-up can reach; a null slot is free.
FileHandle* openFiles[kOpenFileSlots];
// Non-zero while CloseAllOpenFiles runs. A close that fails then keeps its slot, so the clean-up
// can report it as not closed.
int closingAll = 0;
// Asked with the file's name after a failed write; true means try the write again.
WriteRetryPrompt retryPrompt = nullptr;

// A read of a failing stream device is repeated once with this many bytes.
constexpr uint32_t kStreamRetryCount = 20000;

}  // namespace

WriteRetryPrompt SetWriteRetryPrompt(WriteRetryPrompt prompt) {
    // The previous prompt is returned so a caller can put it back.
    WriteRetryPrompt previous = retryPrompt;
    retryPrompt = prompt;
    return previous;
}

FileHandle::FileHandle()
    : handle(kInvalidOsHandle), createdHere(false), reportErrors(true), closeCount(0), spaceReserved(false) {
    narrowName[0] = 0;
    wideName[0] = 0;
}

FileHandle::~FileHandle() {
    // A file created here and never closed is deleted, so a half-written output does not stay
    // behind.
    if (handle != kInvalidOsHandle) {
        if (createdHere)
            CloseAndDelete();
        else
            Close();
    }
}

void FileHandle::StoreNames(const char* name, const WideChar* wide) {
    if (wide != nullptr)
        WStrCopyBounded(wideName, wide, kPathCapacity);
    else
        wideName[0] = 0;
    // Without a narrow name it is taken from the wide one, so reports always have something to
    // show.
    if (name != nullptr)
        StrCopyBounded(narrowName, name, kPathCapacity);
    else if (wide != nullptr)
        WideToAnsi(wide, narrowName, kPathCapacity);  // always terminated, cut when too long
    else
        narrowName[0] = 0;
}

void FileHandle::EnterTable() {
    // The fatal exit closes the table's files (and deletes those being
    // created) through the clean-up registered here, with the first file.
    static bool cleanupRegistered = false;
    // The clean-up is registered once, with the first file that enters the table.
    if (!cleanupRegistered) {
        SetFatalCleanup(CloseAllOpenFiles);
        cleanupRegistered = true;
    }
    // A handle already present keeps its one slot.
    for (int i = 0; i < kOpenFileSlots; i++) {
        if (openFiles[i] == this) return;
    }
    for (int i = 0; i < kOpenFileSlots; i++) {
        if (openFiles[i] == nullptr) {
            openFiles[i] = this;
            return;
        }
    }
}

void FileHandle::LeaveTable() {
    for (int i = 0; i < kOpenFileSlots; i++)
        if (openFiles[i] == this) openFiles[i] = nullptr;
}

bool FileHandle::OpenExisting(const char* name, const WideChar* wide, bool forUpdate, bool shareWrite) {
    // Cleared so the destructor only closes an opened file and never deletes it.
    createdHere = false;
    OsHandle h = os::OpenFile(name, wide, forUpdate, shareWrite, false);
    if (h == kInvalidOsHandle) return false;
    handle = h;
    StoreNames(name, wide);
    EnterTable();
    return true;
}

bool FileHandle::OpenExistingOrReport(const char* name, const WideChar* wide) {
    if (OpenExisting(name, wide)) return true;
    char shown[kPathCapacity];
    // The name shown is the narrow one, else the wide one converted, else empty.
    if (name != nullptr)
        StrCopyBounded(shown, name, sizeof(shown));
    else if (wide == nullptr || !WideToAnsi(wide, shown, sizeof(shown)))
        shown[0] = 0;
    ReportError(shown, LoadMessage(MSG_CANNOT_OPEN), shown);
    return false;
}

bool FileHandle::CreateForWrite(const char* name, const WideChar* wide) {
    return Create(name, wide, false);
}

bool FileHandle::CreateForWriteNoFollow(const char* name, const WideChar* wide) {
    return Create(name, wide, true);
}

bool FileHandle::Create(const char* name, const WideChar* wide, bool noFollow) {
    handle = os::OpenFile(name, wide, true, false, true, noFollow);
    // Names and createdHere are set even when the open fails, so CreateForWriteOrReport can name
    // the file.
    createdHere = true;
    StoreNames(name, wide);
    if (handle == kInvalidOsHandle) return false;
    EnterTable();
    return true;
}

bool FileHandle::CreateForWriteOrReport(const char* name, const WideChar* wide) {
    if (CreateForWrite(name, wide)) return true;
    ReportError(narrowName, LoadMessage(MSG_CANNOT_CREATE), narrowName);
    MergeExitCode(kExitCreate);
    return false;
}

bool FileHandle::Close() {
    bool ok = true;
    if (handle != kInvalidOsHandle) {
        FreeReservedSpace();
        ok = os::CloseFile(handle);
        // A close that fails during CloseAllOpenFiles stays in the table.
        if (ok || closingAll == 0) LeaveTable();
        handle = kInvalidOsHandle;
        if (!ok && reportErrors) {
            // Counted before the fatal exit, so a PositionGuard on this file does not seek it
            // again.
            closeCount++;
            ReportError(narrowName, LoadMessage(MSG_CLOSE_ERROR));
            FatalExit(kExitFatal);
        }
    }
    // Counted even when nothing was open; PositionGuard relies on any change.
    closeCount++;
    return ok;
}

bool FileHandle::CloseAndDelete() {
    if (handle != kInvalidOsHandle) Close();
    // The file is deleted by name, also when it was already closed.
    return DeleteByName(narrowName, wideName[0] ? wideName : nullptr);
}

int32_t FileHandle::ReadOnce(void* buffer, uint32_t count) {
    uint32_t done = 0;
    if (os::ReadFile(handle, buffer, count, &done)) return static_cast<int32_t>(done);
    // A failed read of a stream device larger than 20000 bytes is tried once more with just 20000.
    if (count > kStreamRetryCount && IsStreamDevice()) {
        done = 0;
        if (os::ReadFile(handle, buffer, kStreamRetryCount, &done)) return static_cast<int32_t>(done);
    }
    return -1;
}

int32_t FileHandle::Read(void* buffer, uint32_t count) {
    int32_t n = ReadOnce(buffer, count);
    // Without reporting, -1 reaches the caller.
    if (n != -1 || !reportErrors) return n;
    ReportError(narrowName, LoadMessage(MSG_READ_ERROR), narrowName);
    FatalExit(kExitFatal);
}

uint8_t FileHandle::ReadByte() {
    uint8_t b = 0;
    // When the read fails without reporting, the result is 0, as for a zero byte.
    Read(&b, 1);
    return b;
}

void FileHandle::Write(const void* buffer, uint32_t count) {
    if (count == 0) return;
    for (;;) {
        uint32_t written = 0;
        // A short write counts as a failure.
        if (os::WriteFile(handle, buffer, count, &written) && written == count) return;
        if (!reportErrors) return;
        // The system error is saved around the prompt, so the report describes the write, not
        // anything the prompt did.
        uint32_t lastError = LastSystemError();
        bool retry = retryPrompt != nullptr && retryPrompt(narrowName);
        SetLastSystemError(lastError);
        if (!retry) {
            ReportError(narrowName, LoadMessage(MSG_WRITE_ERROR), narrowName);
            FatalExit(kExitWrite);
        }
        // Rewrite the whole buffer from where the failed write began.
        if (written > 0 && written < count) SeekTo(Position() - written, kSeekBegin);
    }
}

bool FileHandle::TrySeek(int64_t offset, int method) {
    if (handle == kInvalidOsHandle) return true;
    // Negative relative offsets are made absolute: at position 100, -30 from the current position
    // becomes 70 from the start.
    if (offset < 0 && (method == kSeekCurrent || method == kSeekEnd)) {
        int64_t base = method == kSeekCurrent ? Position() : Length();
        offset += base;
        method = kSeekBegin;
    }
    return os::SeekFile(handle, offset, method, nullptr);
}

void FileHandle::SeekTo(int64_t offset, int method) {
    if (!TrySeek(offset, method) && reportErrors) FatalExit(kExitFatal);
}

int64_t FileHandle::Position() {
    // A file that is not open has no position; that is the caller's state,
    // not a system failure.
    if (handle == kInvalidOsHandle) return -1;
    int64_t pos = -1;
    if (os::SeekFile(handle, 0, kSeekCurrent, &pos)) return pos;
    if (reportErrors) FatalExit(kExitFatal);
    return -1;
}

int64_t FileHandle::Length() {
    // The guard puts the position back after the seek to the end.
    PositionGuard guard(*this);
    SeekTo(0, kSeekEnd);
    return Position();
}

void FileHandle::ReserveLength(int64_t length) {
    // The file's size is set by cutting at the wanted length; reading and writing then start from
    // the beginning.
    if (!TrySeek(length, kSeekBegin)) return;
    os::TruncateAtPosition(handle);
    SeekTo(0, kSeekBegin);
}

void FileHandle::ExpectLength(int64_t length) {
    if (os::PresizeHelps())
        ReserveLength(length);
    else
        spaceReserved = os::ReserveSpaceAhead(handle, length);
}

bool FileHandle::CutAtPosition() { return os::TruncateAtPosition(handle); }

void FileHandle::FreeReservedSpace() {
    // Cutting the file at its end frees the blocks past it; the position
    // does not matter any more.
    if (spaceReserved && os::SeekFile(handle, 0, kSeekEnd, nullptr)) os::TruncateAtPosition(handle);
    spaceReserved = false;
}

bool FileHandle::SetTimes(const TimeValue* modified, const TimeValue* created, const TimeValue* accessed) {
    // Times are set once the writing is done; the cut that frees reserved
    // space would change the modification time after them.
    FreeReservedSpace();
    FileTime m, c, a;
    const FileTime* pm = nullptr;
    const FileTime* pc = nullptr;
    const FileTime* pa = nullptr;
    // A year of 0 counts as no time and passes null for that time.
    if (modified != nullptr && modified->year != 0) pm = &(m = TimeToFileTime(*modified));
    if (created != nullptr && created->year != 0) pc = &(c = TimeToFileTime(*created));
    if (accessed != nullptr && accessed->year != 0) pa = &(a = TimeToFileTime(*accessed));
    return os::SetFileTimes(handle, pc, pa, pm);
}

bool FileHandle::SetAttributes(uint32_t attributes) {
    return SetAttributesByName(narrowName, wideName[0] ? wideName : nullptr, attributes);
}

bool FileHandle::IsStreamDevice() {
    if (handle == kInvalidOsHandle) return false;
    return os::IsStreamDevice(handle);
}

bool FileHandle::GetIdentity(FileIdentity& id) {
    if (handle == kInvalidOsHandle) return false;
    return os::GetHandleIdentity(handle, &id);
}

bool CloseAllOpenFiles() {
    closingAll++;
    bool allOk = true;
    for (int i = 0; i < kOpenFileSlots; i++) {
        FileHandle* f = openFiles[i];
        if (f == nullptr) continue;
        // Reporting is turned off so that a failure here does not start another fatal exit.
        f->reportErrors = false;
        bool ok = f->createdHere ? f->CloseAndDelete() : f->Close();
        // Only a handle that closed frees its slot; the others stay and make the result false.
        if (ok)
            openFiles[i] = nullptr;
        else
            allOk = false;
    }
    closingAll--;
    return allOk;
}

// The close count is taken so that the destructor can tell whether the file was closed in between.
PositionGuard::PositionGuard(FileHandle& f) : file(f), position(f.Position()), closeCount(f.CloseCount()) {}

PositionGuard::~PositionGuard() {
    // A file that was not open (position -1) or has been closed since is not seeked.
    if (position >= 0 && file.CloseCount() == closeCount) file.SeekTo(position, kSeekBegin);
}
