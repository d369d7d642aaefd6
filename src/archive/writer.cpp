// The archive writer: stored entries, comment, encryption and volumes.
#include "archive/writer.h"

#include <cstring>

#include "archive/reader.h"
#include "common/crc32.h"
#include "common/memory.h"
#include "crypto/sha1.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {

const uint32_t kChunk = 65536;  // a multiple of 16

struct OwnedBuffer {
    uint8_t* p;
    explicit OwnedBuffer(size_t n) : p((uint8_t*)MemAllocOrDie(n)) {}
    ~OwnedBuffer() { MemFree(p); }
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
};

uint64_t Round16(uint64_t n) { return (n + 15) & ~(uint64_t)15; }

// Extended time record: mode group and data for one time. k = 0 is the
// modification time (its DOS form is in the fixed fields).
void AppendTime(uint8_t* out, size_t& n, uint16_t& mode, int k, const TimeValue& t) {
    if (t.year == 0) return;
    uint32_t group = 8;
    if (t.second & 1) group |= 4;
    uint32_t rem = (uint32_t)t.remainder & 0xFFFFFF;
    uint32_t count = 0;
    if (rem != 0) {
        count = 3;
        // Only the most significant bytes that are needed are stored.
        while (count > 0 && (rem & 0xFF) == 0) {
            rem >>= 8;
            count--;
        }
        rem = (uint32_t)t.remainder & 0xFFFFFF;
    }
    group |= count;
    mode |= (uint16_t)(group << ((3 - k) * 4));
    if (k > 0) {
        PutLe32(out + n, TimeToDosTime(t));
        n += 4;
    }
    for (uint32_t j = 0; j < count; j++) out[n++] = (uint8_t)(rem >> ((j + 3 - count) * 8));
}

// Makes the stored form of a UTF-8 relative path: separators become
// backslashes, leading separators and "." parts go, ".." parts and drive
// prefixes are refused. Returns the length, 0 on refusal.
size_t NormalizeName(const char* src, char* out, size_t capacity) {
    size_t n = 0;
    const char* p = src;
    if (p[0] && p[1] == ':') return 0;
    while (*p) {
        while (*p == '/' || *p == '\\') p++;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != '/' && *end != '\\') end++;
        size_t len = (size_t)(end - p);
        if (len == 1 && p[0] == '.') {
            p = end;
            continue;
        }
        if (len == 2 && p[0] == '.' && p[1] == '.') return 0;
        if (n + (n ? 1 : 0) + len >= capacity) return 0;
        if (n) out[n++] = '\\';
        memcpy(out + n, p, len);
        n += len;
        p = end;
    }
    out[n] = 0;
    return n;
}

bool IsPlain(const char* s) {
    for (; *s; s++)
        if ((uint8_t)*s < 32 || (uint8_t)*s > 127) return false;
    return true;
}

}  // namespace

// Where the archive bytes go: a growing memory array or a file.
struct ArchiveWriter::Sink {
    bool memory = false;
    DynArray bytes;
    int64_t pos = 0;
    FileHandle file;

    void Write(const void* data, size_t size) {
        if (memory) {
            size_t end = (size_t)pos + size;
            if (end > bytes.Count()) bytes.Resize(end);
            memcpy(bytes.Bytes() + pos, data, size);
            pos = (int64_t)end;
            return;
        }
        const uint8_t* p = (const uint8_t*)data;
        while (size > 0) {
            uint32_t n = size > 0x40000000u ? 0x40000000u : (uint32_t)size;
            file.Write(p, n);
            p += n;
            size -= n;
        }
    }
    int64_t Position() { return memory ? pos : file.Position(); }
    void Seek(int64_t to) {
        if (memory)
            pos = to;
        else
            file.SeekTo(to, kSeekBegin);
    }
};

// The packed bytes of one entry, produced in order: the raw bytes from
// memory or a file, with the unpacked CRC, padded and encrypted when a
// cipher is given.
class PackedSource {
public:
    PackedSource(const uint8_t* data, FileHandle* file, uint64_t size, AesContext* cipher)
        : data(data), file(file), size(size), cipher(cipher), consumed(0), crc(0xFFFFFFFFu) {}

    uint64_t PackedSize() const { return cipher ? Round16(size) : size; }
    // Produces the next n packed bytes (n a multiple of 16 when encrypting,
    // unless these are the last ones). False when a source file ran short.
    bool Fill(uint8_t* out, uint32_t n) {
        uint64_t left = size - consumed;
        uint32_t raw = left < n ? (uint32_t)left : n;
        if (raw > 0) {
            if (data) {
                memcpy(out, data + consumed, raw);
            } else {
                uint32_t got = 0;
                while (got < raw) {
                    int32_t r = file->Read(out + got, raw - got);
                    if (r <= 0) return false;
                    got += (uint32_t)r;
                }
            }
            crc = Crc32Update(crc, out, raw);
            consumed += raw;
        }
        if (raw < n) memset(out + raw, 0, n - raw);
        if (cipher) cipher->EncryptBlocks(out, n);
        return true;
    }
    uint32_t DataCrc() const { return ~crc; }

private:
    const uint8_t* data;
    FileHandle* file;
    uint64_t size;
    AesContext* cipher;
    uint64_t consumed;
    uint32_t crc;
};

ArchiveWriter::ArchiveWriter()
    : sink(nullptr),
      encryptData(false),
      started(false),
      headerWritten(false),
      finished(false),
      failed(false),
      volumeIndex(0),
      volumeUsed(0),
      commentUtf16(false),
      hasComment(false),
      saltCounter(0) {
    passwordCopy[0] = 0;
    currentName[0] = 0;
    firstName[0] = 0;
}

WriterReplaceCheck::~WriterReplaceCheck() {}

ArchiveWriter::~ArchiveWriter() {
    // An unfinished file output is deleted by its FileHandle; the volumes
    // finished before it are of no use without it.
    if (sink && !sink->memory && !finished) {
        char name[kNameCapacity];
        StrCopyBounded(name, firstName, sizeof(name));
        for (uint32_t i = 0; i < volumeIndex; i++) {
            DeleteByName(name, nullptr);
            if (!NextVolumeName(name, opts.oldVolumeNames)) break;
        }
    }
    delete sink;
    memset(passwordCopy, 0, sizeof(passwordCopy));
}

bool ArchiveWriter::Start(const WriterOptions& options) {
    if (started) return false;
    opts = options;
    opts.password = nullptr;
    if (options.password && options.password[0]) {
        if (StrLen(options.password) >= kPasswordCapacity) return false;
        StrCopyBounded(passwordCopy, options.password, sizeof(passwordCopy));
        encryptData = true;
    }
    if (options.encryptHeaders && !encryptData) return false;
    if (options.volumeSize < 0) return false;
    started = true;
    if (opts.encryptHeaders) FillSalt(headerSalt);
    return true;
}

bool ArchiveWriter::Create(const char* path, const WriterOptions& options) {
    if (!path || StrLen(path) >= kNameCapacity - 8) return false;
    if (!Start(options)) return false;
    StrCopyBounded(currentName, path, sizeof(currentName));
    if (opts.volumeSize > 0 && !opts.oldVolumeNames) {
        // Only the ".partN" form numbers the volumes; any other name gets
        // ".part1" before its extension, so that a digit elsewhere in it
        // ("report4.vok") never counts up into other files' names.
        if (!FindPartNumber(currentName)) {
            char* dot = const_cast<char*>(GetExtension(currentName));
            char ext[kNameCapacity];
            StrCopyBounded(ext, dot ? dot : "", sizeof(ext));
            if (dot) *dot = 0;
            StrAppendBounded(currentName, ".part1", sizeof(currentName));
            StrAppendBounded(currentName, ext, sizeof(currentName));
        }
    }
    StrCopyBounded(firstName, currentName, sizeof(firstName));
    sink = new Sink;
    if (!CreateOutput(currentName)) {
        failed = true;
        return false;
    }
    return true;
}

bool ArchiveWriter::CreateOutput(const char* path) {
    if (opts.replaceCheck && FileExists(path, nullptr) && !opts.replaceCheck->MayReplace(path))
        return false;
    return sink->file.CreateForWriteOrReport(path, nullptr);
}

bool ArchiveWriter::CreateInMemory(const WriterOptions& options) {
    if (options.volumeSize > 0) return false;
    if (!Start(options)) return false;
    sink = new Sink;
    sink->memory = true;
    return true;
}

bool ArchiveWriter::SetComment(const uint8_t* text, size_t size, bool utf16) {
    if (!started || headerWritten || finished || size > 0xFFFFFFF0u) return false;
    comment.Resize(0);
    if (size) comment.Append(text, size);
    commentUtf16 = utf16;
    hasComment = true;
    return true;
}

bool ArchiveWriter::SetCommentFromFile(const char* path) {
    if (!started || headerWritten || finished) return false;
    WideChar wide[kNameCapacity];
    char narrow[kNameCapacity];
    if (!Utf8ToWide(path, wide, kNameCapacity) || !WideToAnsi(wide, narrow, kNameCapacity))
        return false;
    FileHandle in;
    if (!in.OpenExistingOrReport(narrow, wide)) return false;
    int64_t length = in.Length();
    if (length < 0 || length > 0x7FFFFFFF) return false;
    DynArray text;
    text.Resize((size_t)length);
    int64_t got = 0;
    while (got < length) {
        int32_t r = in.Read(text.Bytes() + got, (uint32_t)(length - got));
        if (r <= 0) return false;
        got += r;
    }
    return SetComment(text.Bytes(), (size_t)length, false);
}

int64_t ArchiveWriter::Position() const { return sink->Position(); }

bool ArchiveWriter::SeekTo(int64_t position) {
    sink->Seek(position);
    return true;
}

bool ArchiveWriter::WriteRaw(const void* data, size_t size) {
    sink->Write(data, size);
    volumeUsed += (int64_t)size;
    return true;
}

void ArchiveWriter::FillSalt(uint8_t* salt) {
    // Salts need to differ, not to be secret: hash a counter with the clock
    // and this object's address.
    uint8_t seed[32];
    uint64_t counter = ++saltCounter;
    uint32_t tick = TickCount();
    uintptr_t self = (uintptr_t)this;
    memset(seed, 0, sizeof(seed));
    memcpy(seed, &counter, sizeof(counter));
    memcpy(seed + 8, &tick, sizeof(tick));
    memcpy(seed + 12, &self, sizeof(self) < 8 ? sizeof(self) : 8);
    memcpy(seed + 20, currentName, 12);
    static uint64_t processCounter = 0;
    processCounter++;
    memcpy(seed + 24, &processCounter, sizeof(processCounter));
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Digest(seed, sizeof(seed), digest);
    memcpy(salt, digest, 8);
}

uint32_t ArchiveWriter::StoredHeaderSize(uint32_t plainSize) const {
    return opts.encryptHeaders ? 8 + (uint32_t)Round16(plainSize) : plainSize;
}

bool ArchiveWriter::WriteHeaderBlock(const uint8_t* header, uint32_t size) {
    if (!opts.encryptHeaders) return WriteRaw(header, size);
    uint32_t padded = (uint32_t)Round16(size);
    OwnedBuffer buf(padded);
    memcpy(buf.p, header, size);
    memset(buf.p + size, 0, padded - size);
    // One salt serves every header of the archive, so the key is derived
    // once (here and in the reader's key cache); the headers differ in their
    // first bytes (the checksum), so their encrypted forms differ too.
    headerCipher.DeriveAndSetKey(passwordCopy, headerSalt, false, false, true);
    headerCipher.EncryptBlocks(buf.p, padded);
    WriteRaw(headerSalt, sizeof(headerSalt));
    return WriteRaw(buf.p, padded);
}

bool ArchiveWriter::BeginVolume() {
    uint16_t flags = 0;
    if (opts.encryptHeaders) flags |= MainEncryptedHeaders | MainHasEncryptionVersion;
    if (opts.volumeSize > 0) {
        flags |= MainVolume;
        if (!opts.oldVolumeNames) flags |= MainNumberedVolumes;
        if (volumeIndex == 0) flags |= MainFirstVolume;
    }
    BlockRecord rec;
    rec.blockType = BlockMain;
    rec.blockFlags = flags;
    rec.encryptionVersion = kWriterUnpackVersion;  // written with the flag only
    uint8_t main[kMainHeaderSizeWithVersion];
    const uint32_t size = EncodeBlockHeader(rec, main, sizeof(main));
    volumeUsed = 0;
    WriteRaw(kArchiveMarker, kMarkerSize);
    return WriteRaw(main, size);  // the main block is never encrypted
}

bool ArchiveWriter::EndVolume(bool nextFollows) {
    BlockRecord rec;
    rec.blockType = BlockEnd;
    rec.blockFlags = (uint16_t)(BlockSkipIfUnknown | (nextFollows ? EndNextVolume : 0));
    uint8_t end[kBaseHeaderSize];
    WriteHeaderBlock(end, EncodeBlockHeader(rec, end, sizeof(end)));
    if (!nextFollows) return true;

    // Close this volume and start the next one.
    if (!sink->file.Close()) return false;
    char next[kNameCapacity];
    StrCopyBounded(next, currentName, sizeof(next));
    if (!NextVolumeName(next, opts.oldVolumeNames)) return false;
    StrCopyBounded(currentName, next, sizeof(currentName));
    volumeIndex++;
    if (!CreateOutput(currentName)) return false;
    return BeginVolume();
}

bool ArchiveWriter::EnsureStarted() {
    if (!started || finished || failed || !sink) return false;
    if (headerWritten) return true;
    headerWritten = true;
    if (!BeginVolume()) return false;
    if (hasComment) {
        static const uint8_t kCmt[] = {'C', 'M', 'T'};
        WriterEntry e;
        e.data = comment.Bytes();
        e.size = comment.Count();
        if (!WriteEntry(e, kCmt, 3, false, nullptr, comment.Count(), true,
                        commentUtf16 ? (uint32_t)CommentIsUtf16 : 0u)) {
            failed = true;
            return false;
        }
    }
    return true;
}

bool ArchiveWriter::Add(const WriterEntry& entry) {
    if (!EnsureStarted()) return false;
    if (!entry.name) return false;
    char stored[kNameCapacity * 4];
    size_t len = NormalizeName(entry.name, stored, sizeof(stored));
    if (len == 0) return false;
    // A name that is not plain ASCII is stored in its UTF-8 form (the
    // Unicode flag without a zero byte in the name).
    bool unicode = !IsPlain(stored);
    if (unicode) {
        WideChar wide[kNameCapacity];
        if (!Utf8ToWide(stored, wide, kNameCapacity - 1)) return false;
        if (WStrLen(wide) > kNameCapacity - 2) return false;
        for (const WideChar* w = wide; *w; w++)
            if (*w == 0xFFFD) return false;  // not valid UTF-8
    } else if (len > kNameCapacity - 1) {
        return false;
    }

    if (entry.isFolder) {
        if (WriteEntry(entry, (const uint8_t*)stored, (uint32_t)len, unicode, nullptr, 0, false, 0))
            return true;
        failed = true;
        return false;
    }

    FileHandle source;
    uint64_t size = entry.size;
    FileHandle* file = nullptr;
    if (entry.sourcePath) {
        WideChar wide[kNameCapacity];
        char narrow[kNameCapacity];
        if (!Utf8ToWide(entry.sourcePath, wide, kNameCapacity) ||
            !WideToAnsi(wide, narrow, kNameCapacity))
            return false;
        if (!source.OpenExistingOrReport(narrow, wide)) return false;
        int64_t length = source.Length();
        if (length < 0) return false;
        size = (uint64_t)length;
        file = &source;
    } else if (!entry.data && entry.size != 0) {
        return false;
    }
    if (!WriteEntry(entry, (const uint8_t*)stored, (uint32_t)len, unicode, file, size, false, 0)) {
        failed = true;
        return false;
    }
    return true;
}

bool ArchiveWriter::AddFromDisk(const char* diskPath, const char* archiveName) {
    WideChar wide[kNameCapacity];
    char narrow[kNameCapacity];
    if (!Utf8ToWide(diskPath, wide, kNameCapacity) || !WideToAnsi(wide, narrow, kNameCapacity))
        return false;
    FindData found;
    if (!FindSingle(narrow, wide, found)) return false;
    WriterEntry e;
    e.name = archiveName;
    e.isFolder = found.isDirectory;
    e.attributes = found.attributes;
    e.modified = found.modified;
    e.created = found.created;
    e.accessed = found.accessed;
    if (!e.isFolder) e.sourcePath = diskPath;
    return Add(e);
}

bool ArchiveWriter::WriteEntry(const WriterEntry& entry, const uint8_t* storedName,
                               uint32_t nameLength, bool unicode, FileHandle* file,
                               uint64_t size, bool service, uint32_t serviceAttributes) {
    const bool folder = !service && entry.isFolder;
    // The comment stays readable without the password unless the headers
    // are encrypted too (a self-extractor reads it before asking).
    const bool encrypted = !folder && encryptData && (!service || opts.encryptHeaders);
    uint8_t salt[8] = {};
    if (encrypted) {
        FillSalt(salt);
        dataCipher.DeriveAndSetKey(passwordCopy, salt, false, false, true);
    }
    PackedSource packed(entry.data, file, folder ? 0 : size, encrypted ? &dataCipher : nullptr);
    const uint64_t packedTotal = packed.PackedSize();

    // Fixed fields that do not change between the parts of a split entry.
    const bool large = packedTotal > 0xFFFFFFFFu || size >= 0xFFFFFFFFu;
    TimeValue modified = entry.modified;
    uint32_t dosTime = modified.year ? TimeToDosTime(modified) : ((1u << 21) | (1u << 16));
    uint8_t times[2 + 3 * 7];
    size_t timesSize = 2;
    uint16_t mode = 0;
    if (!service) {
        AppendTime(times, timesSize, mode, 0, entry.modified);
        AppendTime(times, timesSize, mode, 1, entry.created);
        AppendTime(times, timesSize, mode, 2, entry.accessed);
    }
    PutLe16(times, mode);
    const bool extraTimes = mode != 0;
    uint32_t attributes = service ? serviceAttributes
                                  : (entry.attributes ? entry.attributes
                                                      : (folder ? (uint32_t)AttrFolder
                                                                : (uint32_t)AttrArchive));
    if (folder) attributes |= AttrFolder;

    // The header record; the flags, this part's packed size and the CRC are
    // set per part.
    BlockRecord rec;
    rec.blockType = service ? BlockService : BlockFile;
    rec.blockFlags = BlockHasData;
    if (folder) rec.blockFlags |= FileWindowBits;
    if (large) rec.blockFlags |= FileLargeSizes;
    if (unicode) rec.blockFlags |= FileUnicodeName;
    if (encrypted) rec.blockFlags |= FileEncrypted | FileHasSalt;
    if (extraTimes) rec.blockFlags |= FileExtraTimes;
    const uint16_t baseFlags = rec.blockFlags;
    rec.unpackedSize = (uint32_t)size;
    rec.unpackedSizeHigh = (uint32_t)(size >> 32);
    rec.hostSystem = opts.hostSystem;
    rec.dosTime = dosTime;
    rec.unpackVersion = kWriterUnpackVersion;
    rec.method = MethodStore;
    if (nameLength > 0xFFFF) return false;
    rec.nameLength = (uint16_t)nameLength;
    rec.name = storedName;
    rec.attributes = attributes;
    memcpy(rec.salt, salt, sizeof(salt));
    rec.extraTimes = times;
    rec.extraTimesSize = (uint32_t)timesSize;

    // Every part's header has the same size: the flags that change between
    // parts do not change the layout.
    const uint32_t headerSize = EncodedBlockSize(rec);
    if (headerSize == 0) return false;
    OwnedBuffer header(headerSize);
    const uint32_t storedHeader = StoredHeaderSize(headerSize);

    auto build = [&](uint16_t flags, uint64_t partPacked, uint32_t crc) {
        rec.blockFlags = flags;
        rec.packedSize = (uint32_t)partPacked;
        rec.packedSizeHigh = (uint32_t)(partPacked >> 32);
        rec.dataCrc = crc;
        EncodeBlockHeader(rec, header.p, headerSize);
    };

    const int64_t endReserve = (int64_t)StoredHeaderSize(kBaseHeaderSize);
    OwnedBuffer chunk(kChunk);
    uint64_t remaining = packedTotal;
    bool first = true;
    for (;;) {
        uint64_t part = remaining;
        if (opts.volumeSize > 0) {
            int64_t room = opts.volumeSize - volumeUsed - endReserve - storedHeader;
            const int64_t minimum = encrypted ? 16 : 1;
            if (remaining > 0 && room < minimum) {
                // Nothing useful fits here: go on in a fresh volume.
                if (!EndVolume(true)) return false;
                room = opts.volumeSize - volumeUsed - endReserve - storedHeader;
                if (room < minimum) return false;  // volumes too small
            } else if (remaining == 0 && room < 0) {
                if (!EndVolume(true)) return false;
                if (opts.volumeSize - volumeUsed - endReserve - storedHeader < 0) return false;
            }
            if ((uint64_t)room < part) {
                part = (uint64_t)room;
                if (encrypted) part &= ~(uint64_t)15;
            }
        }
        const bool continues = part < remaining;
        uint16_t flags = baseFlags;
        if (!first) flags |= FileContinued;
        if (continues) flags |= FileContinues;

        const int64_t headerPos = Position();
        build(flags, part, 0);
        WriteHeaderBlock(header.p, headerSize);
        uint32_t partCrc = 0xFFFFFFFFu;
        for (uint64_t done = 0; done < part;) {
            uint32_t n = part - done < kChunk ? (uint32_t)(part - done) : kChunk;
            if (!packed.Fill(chunk.p, n)) return false;
            partCrc = Crc32Update(partCrc, chunk.p, n);
            WriteRaw(chunk.p, n);
            done += n;
        }
        // Now the CRC is known: write the header again in place.
        const int64_t endPos = Position();
        build(flags, part, continues ? ~partCrc : packed.DataCrc());
        SeekTo(headerPos);
        const int64_t used = volumeUsed;
        WriteHeaderBlock(header.p, headerSize);
        volumeUsed = used;
        SeekTo(endPos);

        remaining -= part;
        first = false;
        if (!continues) break;
        if (!EndVolume(true)) return false;
    }
    return true;
}

bool ArchiveWriter::Finish() {
    if (!EnsureStarted()) return false;
    EndVolume(false);
    finished = true;
    if (!sink->memory) return sink->file.Close();
    return true;
}

const uint8_t* ArchiveWriter::MemoryData() const {
    return sink && sink->memory ? sink->bytes.Bytes() : nullptr;
}

size_t ArchiveWriter::MemorySize() const { return sink && sink->memory ? sink->bytes.Count() : 0; }
