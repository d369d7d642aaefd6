// The archive writer: stored entries, comment, encryption and volumes.
#include "archive/writer.h"

#include <cstring>

#include "archive/reader.h"
#include "common/crc32.h"
#include "common/memory.h"
#include "common/ui_callbacks.h"
#include "crypto/sha1.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace {

const uint32_t kChunk = 65536;  // a multiple of 16
// Packed bytes of an entry made before storing or compressing it is decided.
const size_t kPackAhead = 16u << 20;

// The dictionary size field of a compressed entry's flags: 64 KiB << n.
uint16_t WindowFlags(uint32_t dictionary) {
    uint32_t n = 0;
    while (n < 6 && (0x10000u << n) < dictionary) n++;
    return (uint16_t)(n << kFileWindowShift);
}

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

// An entry's bytes from memory or a file, read once from the start (or
// again after Rewind), with their CRC. Reading reports progress.
class EntrySource {
public:
    EntrySource(const uint8_t* data, FileHandle* file, uint64_t size)
        : data(data), file(file), size(size), consumed(0), crc(0xFFFFFFFFu) {}

    uint64_t Size() const { return size; }
    uint64_t Left() const { return size - consumed; }
    // Reads the next n bytes (n <= Left()). False when a file ran short.
    bool Read(uint8_t* out, uint32_t n) {
        if (data) {
            memcpy(out, data + consumed, n);
        } else {
            uint32_t got = 0;
            while (got < n) {
                int32_t r = file->Read(out + got, n - got);
                if (r <= 0) return false;
                got += (uint32_t)r;
            }
        }
        crc = Crc32Update(crc, out, n);
        consumed += n;
        Ui().OnProgress(size, consumed);
        return true;
    }
    // Back to the first byte.
    void Rewind() {
        if (file) file->SeekTo(0, kSeekBegin);
        consumed = 0;
        crc = 0xFFFFFFFFu;
    }
    uint32_t DataCrc() const { return ~crc; }

private:
    const uint8_t* data;
    FileHandle* file;
    uint64_t size;
    uint64_t consumed;
    uint32_t crc;
};

// Packed bytes waiting to be written: what the packer has produced and the
// writer has not yet taken.
class PackedBuffer : public PackedSink {
public:
    void WritePacked(const uint8_t* data, size_t size) override { bytes.Append(data, size); }
    size_t Available() const { return bytes.Count() - taken; }
    size_t Take(uint8_t* out, size_t n) {
        if (n > Available()) n = Available();
        memcpy(out, bytes.Bytes() + taken, n);
        taken += n;
        if (taken == bytes.Count()) {
            bytes.Clear();
            taken = 0;
        } else if (taken >= kChunk && taken * 2 >= bytes.Count()) {
            memmove(bytes.Bytes(), bytes.Bytes() + taken, bytes.Count() - taken);
            bytes.Resize(bytes.Count() - taken);
            taken = 0;
        }
        return n;
    }
    void Clear() {
        bytes.Clear();
        taken = 0;
    }

private:
    DynArray bytes;
    size_t taken = 0;
};

// The packed bytes of one entry, produced in order: the entry's bytes
// themselves (stored) or the packer's output, padded and encrypted when a
// cipher is given. The total need not be known in advance.
class PackedStream {
public:
    PackedStream(EntrySource& source, EntryPacker* packer, PackedBuffer& buffer, AesContext* cipher)
        : source(source), packer(packer), buffer(buffer), cipher(cipher), packed(0),
          packerDone(packer == nullptr), failed(false) {
        buffer.Clear();
        raw = (uint8_t*)MemAllocOrDie(kChunk);
    }
    ~PackedStream() { MemFree(raw); }
    PackedStream(const PackedStream&) = delete;
    PackedStream& operator=(const PackedStream&) = delete;

    bool Compressing() const { return packer != nullptr; }
    bool Failed() const { return failed; }
    uint32_t DataCrc() const { return source.DataCrc(); }

    // Runs the packer until the entry is packed or limit packed bytes wait.
    // True when the whole entry is packed.
    bool PackAhead(size_t limit) {
        while (!packerDone && buffer.Available() < limit && !failed) Pump();
        return packerDone;
    }
    // Packed bytes waiting (all of them once PackAhead returned true).
    size_t Waiting() const { return buffer.Available(); }
    // Input bytes read so far.
    uint64_t Consumed() const { return source.Size() - source.Left(); }

    // Gives up the packed form: the entry is stored from its first byte.
    void SwitchToStore() {
        packer = nullptr;
        packerDone = true;
        buffer.Clear();
        source.Rewind();
    }

    // True when every packed byte has been taken (or reading failed).
    bool AtEnd() {
        if (failed) return true;
        if (packer == nullptr) return source.Left() == 0;
        while (buffer.Available() == 0 && !packerDone && !failed) Pump();
        return buffer.Available() == 0;
    }

    // Produces up to n packed bytes (n a multiple of 16 when encrypting);
    // fewer only at the end. The last bytes are padded to a whole cipher
    // block when encrypting.
    uint32_t Fill(uint8_t* out, uint32_t n) {
        uint32_t got = 0;
        if (packer == nullptr) {
            uint64_t left = source.Left();
            got = left < n ? (uint32_t)left : n;
            if (got > 0 && !source.Read(out, got)) {
                failed = true;
                return 0;
            }
        } else {
            while (got < n && !failed) {
                if (buffer.Available() == 0) {
                    if (packerDone) break;
                    Pump();
                    continue;
                }
                got += (uint32_t)buffer.Take(out + got, n - got);
            }
        }
        if (cipher && got % 16 != 0) {
            uint32_t padded = (got + 15) & ~15u;
            memset(out + got, 0, padded - got);
            got = padded;
        }
        if (cipher) cipher->EncryptBlocks(out, got);
        packed += got;
        return got;
    }
    uint64_t Produced() const { return packed; }

private:
    // Feeds the next piece of the entry to the packer, or ends the entry.
    void Pump() {
        uint64_t left = source.Left();
        if (left == 0) {
            packer->FinishEntry();
            packerDone = true;
            return;
        }
        uint32_t n = left < kChunk ? (uint32_t)left : kChunk;
        if (!source.Read(raw, n)) {
            failed = true;
            return;
        }
        packer->Write(raw, n);
    }

    EntrySource& source;
    EntryPacker* packer;
    PackedBuffer& buffer;
    AesContext* cipher;
    uint8_t* raw;
    uint64_t packed;
    bool packerDone;
    bool failed;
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
      solidStarted(false),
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
    if (opts.solid && opts.packer) flags |= MainSolid;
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

    // Compression. A file of a solid archive goes on from the stream of the
    // files compressed before it; the comment always starts a stream of its
    // own (readers decode it apart from the files).
    EntrySource source(entry.data, file, folder ? 0 : size);
    EntryPacker* packer = !folder && size > 0 ? opts.packer : nullptr;
    const bool solid = packer && opts.solid && !service && solidStarted;
    PackedBuffer buffer;
    if (packer) packer->StartEntry(solid, size, buffer);
    PackedStream stream(source, packer, buffer, encrypted ? &dataCipher : nullptr);

    // Store or compress: an entry that does not shrink is stored. Entries up
    // to kPackAhead packed bytes are packed whole before that is decided;
    // a larger one is judged by its first kPackAhead packed bytes and then
    // streamed. A file that joined a solid stream stays in it: its bytes
    // are in the window that the next files refer to, and storing it would
    // mean starting the stream over. Only the first file of a stream is
    // stored when it does not shrink (the stream then starts at the next).
    uint64_t packedTotal = encrypted ? Round16(size) : size;
    bool totalKnown = true;
    if (packer) {
        const bool whole = stream.PackAhead(kPackAhead);
        if (stream.Failed()) return false;
        const uint64_t waiting = stream.Waiting();
        const bool shrinks = whole ? (encrypted ? Round16(waiting) < Round16(size) : waiting < size)
                                   : waiting < stream.Consumed();
        if (!shrinks && !solid) {
            stream.SwitchToStore();
            packer = nullptr;
        } else if (whole) {
            packedTotal = encrypted ? Round16(waiting) : waiting;
        } else {
            // Streamed: the packed size is learnt at the end. Room for the
            // high size fields is made when it could pass 4 GiB.
            totalKnown = false;
            packedTotal = size + size / 4 + (1u << 20);
        }
    }
    if (!service && opts.solid && packer) solidStarted = true;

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
    rec.unpackVersion = kWriterUnpackVersion;
    rec.method = MethodStore;
    if (packer) {
        if (solid) rec.blockFlags |= FileSolid;
        rec.blockFlags |= WindowFlags(packer->DictionarySize());
        rec.unpackVersion = packer->UnpackVersion();
        rec.method = packer->Method();
    }
    const uint16_t baseFlags = rec.blockFlags;
    rec.unpackedSize = (uint32_t)size;
    rec.unpackedSizeHigh = (uint32_t)(size >> 32);
    rec.hostSystem = opts.hostSystem;
    rec.dosTime = dosTime;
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
    bool first = true;
    for (;;) {
        // How much of the entry this volume takes.
        const bool empty = stream.AtEnd();
        uint64_t limit = UINT64_MAX;
        if (opts.volumeSize > 0) {
            int64_t room = opts.volumeSize - volumeUsed - endReserve - storedHeader;
            const int64_t minimum = encrypted ? 16 : 1;
            if (!empty && room < minimum) {
                // Nothing useful fits here: go on in a fresh volume.
                if (!EndVolume(true)) return false;
                room = opts.volumeSize - volumeUsed - endReserve - storedHeader;
                if (room < minimum) return false;  // volumes too small
            } else if (empty && room < 0) {
                if (!EndVolume(true)) return false;
                room = opts.volumeSize - volumeUsed - endReserve - storedHeader;
                if (room < 0) return false;
            }
            limit = room > 0 ? (uint64_t)room : 0;
            if (encrypted) limit &= ~(uint64_t)15;
        }

        const int64_t headerPos = Position();
        build(baseFlags, 0, 0);
        WriteHeaderBlock(header.p, headerSize);
        uint32_t partCrc = 0xFFFFFFFFu;
        uint64_t part = 0;
        while (part < limit && !stream.AtEnd()) {
            uint32_t n = limit - part < kChunk ? (uint32_t)(limit - part) : kChunk;
            n = stream.Fill(chunk.p, n);
            if (stream.Failed()) return false;
            partCrc = Crc32Update(partCrc, chunk.p, n);
            WriteRaw(chunk.p, n);
            part += n;
        }
        if (stream.Failed()) return false;
        // A streamed entry that grew past what its header can hold.
        if (!totalKnown && !large && stream.Produced() > 0xFFFFFFFFu) return false;
        const bool continues = !stream.AtEnd();
        uint16_t flags = baseFlags;
        if (!first) flags |= FileContinued;
        if (continues) flags |= FileContinues;

        // Now the size and the CRC are known: write the header again in place.
        const int64_t endPos = Position();
        build(flags, part, continues ? ~partCrc : stream.DataCrc());
        SeekTo(headerPos);
        const int64_t used = volumeUsed;
        WriteHeaderBlock(header.p, headerSize);
        volumeUsed = used;
        SeekTo(endPos);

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
