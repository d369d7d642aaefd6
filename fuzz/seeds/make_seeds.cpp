// Makes starting inputs for the fuzz targets that read packed data, from the
// compressed entries of real archives:
//
//     make_fuzz_seeds OUTPUT_FOLDER ARCHIVE...
//
// writes, for entries that start with an LZ block, OUTPUT_FOLDER/lz/NAME-N
// (the input form of fuzz_lz: a mode byte, the expected size in KiB, then the
// entry's packed bytes) and, for entries that start with a text block,
// OUTPUT_FOLDER/ppmd/NAME-N (the packed bytes as fuzz_ppmd reads them).
// Encrypted entries are passed over; at most the first 64 KiB of each entry
// are used (the targets cut their inputs shorter).
// Exit code 0 also when an archive cannot be read (it gives no seeds).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "common/error.h"
#include "common/fatal_signal.h"

namespace {

void DropLine(const char*) {}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Writes the seeds of one archive; returns how many.
int SeedsOf(const char* archive, const std::string& out) {
    const size_t kMaxBytes = 64 << 10;
    int written = 0;
    try {
        ArchiveReader reader;
        if (!reader.OpenArchive(archive, nullptr))
            return 0;
        for (int blocks = 0; blocks < 100000 && reader.IsOpen(); blocks++) {
            if (reader.ReadHeader() == 0 || reader.lastBlockType == BlockEnd)
                break;
            const bool isFile = reader.lastBlockType == BlockFile;
            const FileHeader& h = isFile ? reader.fileHeader : reader.serviceHeader;
            if ((isFile || reader.lastBlockType == BlockService) && h.method != MethodStore &&
                (h.unpackVersion == 29 || h.unpackVersion == 36) &&
                !(h.blockFlags & FileEncrypted) && h.fullPackedSize > 0) {
                size_t n = h.fullPackedSize < int64_t(kMaxBytes) ? size_t(h.fullPackedSize)
                                                                  : kMaxBytes;
                std::vector<uint8_t> packed(n);
                reader.SeekTo(reader.nextBlockPos - h.fullPackedSize, kSeekBegin);
                if (reader.Read(packed.data(), uint32_t(n)) == int32_t(n)) {
                    std::string name = BaseName(archive) + "-" + std::to_string(blocks);
                    const uint64_t kib = h.fullUnpackedSize >> 10;
                    std::vector<uint8_t> lz = {uint8_t(h.unpackVersion == 36 ? 8 : 0),
                                               uint8_t(kib < 255 ? kib : 255)};
                    lz.insert(lz.end(), packed.begin(), packed.end());
                    if (packed[0] & 0x80)
                        written += WriteFile(out + "/ppmd/" + name, packed);
                    else
                        written += WriteFile(out + "/lz/" + name, lz);
                }
            }
            reader.SeekToNextBlock();
        }
    } catch (const FatalExitSignal&) {
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_fuzz_seeds OUTPUT_FOLDER ARCHIVE...\n");
        return 2;
    }
    // The default front end: no password, no further volume.
    SetFatalExitHook(ThrowFatalExitSignal);
    SetErrorLineSink(DropLine);
    const std::string out = argv[1];
    for (const char* sub : {"", "/lz", "/ppmd"})
        mkdir((out + sub).c_str(), 0777);
    int total = 0;
    for (int i = 2; i < argc; i++)
        total += SeedsOf(argv[i], out);
    printf("%d seeds\n", total);
    return 0;
}
