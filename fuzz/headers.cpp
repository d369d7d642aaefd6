// First runs the header codec on the bytes alone: whatever a header decodes
// to must encode to bytes that decode to the same record (encoding the
// decoded record twice gives the same bytes). Then opens the bytes as an
// archive and walks every block the way the extraction driver does, reading the data of small service blocks through
// the reader's own pipe. The first input byte chooses whether the front end
// knows a password (so that encrypted headers are decrypted, with whatever
// key the salt gives) and is otherwise part of the archive (a module byte
// before the marker). Every run must end without a crash, a hang or an
// access outside the reader's buffers; fatal exits unwind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/reader.h"
#include "archive_input.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(16384)

namespace {

// Decodes the header at bytes; when its parts lie within the bytes and the
// record can be encoded, encodes it, decodes that and encodes again: the two
// encodings must be the same bytes.
void CheckCodec(const uint8_t* bytes, size_t size) {
    const uint32_t n = size < 0x20000 ? (uint32_t)size : 0x20000u;
    BlockRecord rec;
    if (DecodeBlockHeader(bytes, n, rec) > n) return;
    const uint32_t encodedSize = EncodedBlockSize(rec);
    if (encodedSize == 0) return;
    std::vector<uint8_t> first(encodedSize), second(encodedSize);
    if (EncodeBlockHeader(rec, first.data(), encodedSize) != encodedSize) abort();
    BlockRecord again;
    if (DecodeBlockHeader(first.data(), encodedSize, again) != encodedSize) abort();
    if (EncodeBlockHeader(again, second.data(), encodedSize) != encodedSize) abort();
    if (memcmp(first.data(), second.data(), encodedSize) != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size = fuzzsupport::Bounded(size);
    // The bytes after the marker and those after the first byte (the
    // password choice) are both plausible headers.
    CheckCodec(data, size);
    if (size > kMarkerSize) CheckCodec(data + kMarkerSize, size - kMarkerSize);
    static fuzzsupport::FuzzUi ui;
    fuzzsupport::InstallHooks(ui);
    ui.givePassword = size > 0 && (data[0] & 1) != 0;
    const std::string& path = fuzzsupport::InputPath("headers");
    if (!fuzzsupport::WriteInput(path, data, size)) return 0;
    ResetErrorState();
    try {
        ArchiveReader reader;
        if (reader.OpenArchive(path.c_str(), nullptr)) {
            for (int blocks = 0; blocks < 4096 && reader.IsOpen(); blocks++) {
                if (reader.ReadHeader() == 0) break;
                if (reader.lastBlockType == BlockEnd) break;
                if (reader.lastBlockType == BlockService &&
                    reader.serviceHeader.unpackedSize <= (1u << 20)) {
                    DynArray bytes;
                    reader.SeekTo(reader.nextBlockPos - reader.serviceHeader.fullPackedSize,
                                  kSeekBegin);
                    reader.ReadServiceData(&bytes, nullptr);
                    if (!reader.IsOpen()) break;
                }
                if (reader.lastBlockType == BlockFile) {
                    reader.IsFolder();
                    reader.IsVolumeLabel();
                    reader.NormalizeAttributes();
                }
                reader.SeekToNextBlock();
            }
        }
    } catch (const FatalExitSignal&) {
    }
    return 0;
}
