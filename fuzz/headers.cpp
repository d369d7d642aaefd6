// Opens arbitrary bytes as an archive and walks every block the way the
// extraction driver does, reading the data of small service blocks through
// the reader's own pipe. The first input byte chooses whether the front end
// knows a password (so that encrypted headers are decrypted, with whatever
// key the salt gives) and is otherwise part of the archive (a module byte
// before the marker). Every run must end without a crash, a hang or an
// access outside the reader's buffers; fatal exits unwind.
#include <cstddef>
#include <cstdint>

#include "archive/reader.h"
#include "archive_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
