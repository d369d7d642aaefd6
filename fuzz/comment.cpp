// Opens arbitrary bytes as an archive and reads its comment in both forms
// (narrow and UTF-16), twice, checking that the reading keeps the file
// position and gives the same text both times. Comments larger than 1 MiB
// are passed over (their data would be decoded in full). No password is
// known, so encrypted comments must be refused without a prompt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "archive/reader.h"
#include "archive_input.h"
#include "input_limit.h"

FUZZ_INPUT_LIMIT(16384)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::FuzzUi ui;
    fuzzsupport::InstallHooks(ui);
    ui.givePassword = false;
    size = fuzzsupport::Bounded(size);
    const std::string& path = fuzzsupport::InputPath("comment");
    if (!fuzzsupport::WriteInput(path, data, size)) return 0;
    ResetErrorState();
    try {
        ArchiveReader reader;
        if (!reader.OpenArchive(path.c_str(), nullptr)) return 0;
        // The comment's size is known only from its header: look first.
        {
            PositionGuard guard(reader);
            reader.SeekTo((int64_t)reader.moduleOffset + kMarkerSize + reader.mainHeader.headerSize,
                          kSeekBegin);
            if (reader.FindServiceBlock("CMT") != 0 && reader.serviceHeader.unpackedSize > (1u << 20))
                return 0;
        }
        if (!reader.IsOpen()) return 0;
        const int64_t before = reader.Position();
        DynArray text, wide(sizeof(WideChar));
        bool got = reader.ReadComment(text, &wide);
        if (!reader.IsOpen()) return 0;
        if (reader.Position() != before) abort();
        if (got && text.Count() == 0) abort();
        DynArray again;
        bool got2 = reader.ReadComment(again, nullptr);
        if (got2 != got || again.Count() != text.Count() ||
            (text.Count() && memcmp(again.Bytes(), text.Bytes(), text.Count()) != 0))
            abort();
    } catch (const FatalExitSignal&) {
    }
    return 0;
}
