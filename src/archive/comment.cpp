// The archive comment and the reader of service-block data.
#include <cstring>

#include "archive/reader.h"
#include "common/error.h"
#include "common/memory.h"
#include "common/messages.h"
#include "decode/lz.h"
#include "platform/charset.h"

bool ArchiveReader::ReadComment(DynArray& text, DynArray* wide) {
    // Without a comment, returns false before touching the file position.
    if (!commentPresent) return false;
    PositionGuard guard(*this);

    if (mainHeader.blockFlags & MainOldComment) {
        // The old layout's text is not read: there is nothing to show.
        SeekTo((int64_t)moduleOffset + 20, 0);
        quietRead = true;  // the comment's own header, not a block of the walk
        ReadHeader();
        quietRead = false;
        return false;
    }

    // Skipping the marker and the main header starts the service block search at the first block
    // after the main block.
    SeekTo((int64_t)moduleOffset + kMarkerSize + mainHeader.headerSize, 0);
    if (FindServiceBlock("CMT") == 0) return false;

    const bool utf16 = (serviceHeader.attributes & CommentIsUtf16) != 0;
    text.Resize(0);
    // On failure both outputs are emptied, so the caller never sees partial text.
    if (!ReadServiceData(&text, nullptr)) {
        text.Resize(0);
        if (wide) wide->Resize(0);
        return false;
    }

    if (utf16) {
        // The bytes are little-endian UTF-16. An odd last byte is dropped, and a zero unit ends
        // the text early.
        size_t n = text.Count() / 2;
        DynArray units(sizeof(WideChar));
        units.Resize(n + 1);
        size_t m = 0;
        const uint8_t* b = text.Bytes();
        while (m < n) {
            WideChar u = (WideChar)(b[2 * m] | (b[2 * m + 1] << 8));
            if (u == 0) break;
            units.Units()[m++] = u;
        }
        units.Units()[m] = 0;
        // Four bytes per unit leave room for the converted text. Example: 10 stored bytes give 5
        // units and a 21-byte buffer.
        text.Resize(4 * n + 1);
        char* out = (char*)text.Bytes();
        out[0] = 0;
        if (m > 0 && !WideToAnsi(units.Units(), out, 4 * n + 1)) out[0] = 0;
        out[4 * n] = 0;
        text.Resize(StrLen(out));
        if (wide) {
            wide->SetElementSize(sizeof(WideChar));
            // The terminator is copied along, then the count drops to m so it excludes it.
            wide->Resize(m + 1);
            memcpy(wide->Units(), units.Units(), (m + 1) * sizeof(WideChar));
            wide->Resize(m);
        }
    } else if (wide) {
        size_t len = text.Count();
        // text holds no terminator, so the conversion works from a terminated copy.
        DynArray narrow;
        narrow.Resize(len + 1);
        if (len) memcpy(narrow.Bytes(), text.Bytes(), len);
        narrow.Bytes()[len] = 0;
        wide->SetElementSize(sizeof(WideChar));
        wide->Resize(len + 1);
        if (!AnsiToWide((const char*)narrow.Bytes(), wide->Units(), len + 1))
            wide->Units()[0] = 0;
        wide->Units()[len] = 0;
        wide->Resize(WStrLen(wide->Units()));
    }
    // Success requires non-empty narrow text, so a UTF-16 comment that converts to nothing counts
    // as absent.
    return text.Count() > 0;
}

bool ArchiveReader::ReadServiceData(DynArray* bytes, FileHandle* file) {
    FileHeader& h = serviceHeader;
    // A service header whose stored checksum differs from lastHeaderCrc is refused with the CRC
    // exit code.
    if (lastHeaderCrc != h.headerCrc) {
        MergeExitCode(kExitCrc);
        ReportError(narrowName, LoadMessage(MSG_SERVICE_HEADER_CRC));
        return false;
    }
    // Only methods 0x30 to 0x35 and decoder versions up to 36 are accepted.
    if (h.method < MethodStore || h.method > MethodBest || h.unpackVersion > kMaxUnpackVersion) {
        ReportError(narrowName, LoadMessage(MSG_SERVICE_UNKNOWN_METHOD));
        return false;
    }
    // An empty part that does not continue succeeds with nothing read, and bytes is left as the
    // caller gave it.
    if (h.packedSize == 0 && !(h.blockFlags & FileContinues)) return true;

    DataPipe& pipe = dataPipe;
    pipe.Reset();
    if (!file) {
        // The array grows with the data actually delivered, up to the size
        // the header claims, so a lying header costs no memory.
        bytes->Resize(0);
        pipe.SetArrayOutput(bytes, h.unpackedSize);
    }
    if (h.blockFlags & FileEncrypted) {
        // Without a password the data cannot be decrypted, and the call fails without a message.
        if (password[0] == 0) return false;
        pipe.SetEncryption(password, h.unpackVersion, h.unpackVersion >= 36, false,
                           (h.blockFlags & FileHasSalt) ? h.salt : nullptr);
    }
    pipe.packedLeft = h.packedSize;
    pipe.progressEnabled = false;
    pipe.SetFiles(this, file);
    pipe.splitAfter = (h.blockFlags & FileContinues) != 0;
    pipe.splitHeader = &h;

    if (h.method == MethodStore) {
        pipe.CopyStored(h.unpackedSize);
    } else {
        LzDecoder decoder(pipe);
        decoder.AllocateWindow();
        decoder.SetExpectedSize(h.unpackedSize);
        decoder.Decode(h.unpackVersion, false);
    }
    // The pipe must not keep pointing at the caller's array or file.
    pipe.SetArrayOutput(nullptr, 0);
    pipe.target = nullptr;

    // The pipe's running CRC is kept uncomplemented, so its complement is what matches the stored
    // dataCrc. On a mismatch the array output is discarded.
    if (~pipe.unpackedCrc != h.dataCrc) {
        MergeExitCode(kExitCrc);
        if (bytes) bytes->Reset();
        ReportError(narrowName, LoadMessage(MSG_SERVICE_DATA_CRC));
        return false;
    }
    return true;
}
