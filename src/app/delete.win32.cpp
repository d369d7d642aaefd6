// The Delete command with the system's file functions.
#include "ui/late_library.h"

#include <new>

#include "app/delete.h"
#include "common/memory.h"
#include "platform/fsops.h"

namespace {

// Deletes a folder with everything in it, silently.
void ShellDeleteTree(const char* path) {
    char from[kPathCapacity + 1];
    StrCopyBounded(from, path, kPathCapacity);
    from[StrLen(from) + 1] = 0;  // the list of names ends with two zero bytes
    SHFILEOPSTRUCTA operation;
    ZeroMemory(&operation, sizeof(operation));
    operation.wFunc = FO_DELETE;
    operation.pFrom = from;
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION;
    if (auto fileOperation = LateFunction<decltype(SHFileOperationA)>(kShellLibrary, "SHFileOperationA"))
        fileOperation(&operation);
}

class SystemDelete : public DeleteSystem {
public:
    bool CurrentDirectory(char* out) override {
        DWORD n = GetCurrentDirectoryA(kPathCapacity, out);
        return n > 0 && n < kPathCapacity;
    }
    bool FindFirstMatch(const char* mask, char* path, bool* isFolder) override {
        finder_.SetMask(mask);
        return FindNextMatch(path, isFolder);
    }
    bool FindNextMatch(char* path, bool* isFolder) override {
        if (!finder_.Next(data_))
            return false;
        StrCopyBounded(path, data_.name, kPathCapacity);
        *isFolder = data_.isDirectory;
        return true;
    }
    void EndFind() override {}  // the finder closes its search when it ends
    void ClearAttributes(const char* path) override { SetFileAttributesA(path, 0); }
    uint32_t NtVersion() override { return WideApiAvailable(); }
    void DeleteTree(const char* path) override { ShellDeleteTree(path); }
    bool Exists(const char* path) override { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
    bool RemoveFile(const char* path) override { return DeleteFileA(path) != 0; }
    bool RenameFile(const char* from, const char* to) override { return MoveFileA(from, to) != 0; }
    void DeleteAtRestart(const char* path) override { MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT); }

private:
    FindFile finder_;
    FindData data_;
};

}  // namespace

void RunDeleteCommand(const char* value) {
    // The finder and its data hold several name buffers: kept off the stack,
    // and fresh for every line (a finder keeps the wide form of its first mask).
    void* memory = MemAlloc(sizeof(SystemDelete));
    if (!memory)
        return;
    SystemDelete* system = new (memory) SystemDelete;
    DeleteMatches(value, *system);
    system->~SystemDelete();
    MemFree(memory);
}
