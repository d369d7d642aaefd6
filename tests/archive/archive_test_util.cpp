/*
 * Test support for the archive tests. LogCapture sends error lines into a vector for the whole
 * file, and ScriptedUi installs itself as the UI and answers prompts from its public fields. Each
 * one saves the sink or UI it replaced and puts it back in its destructor, so nested instances
 * must end in reverse order, as stack objects do. A small JSON parser and UTF-8/UTF-16 converters
 * read fixture text. ExtractToMemory drives ArchiveReader, DataPipe and LzDecoder across the
 * volumes and collects each file entry's bytes and CRC verdict. FixBlockChecksum and
 * FindBlockOffset work on raw images using the 7-byte base header: checksum at 0, type at 2, flags
 * at 3, size at 5.
 */
#include "archive_test_util.h"

#include <cstdlib>
#include <cstring>

namespace {
// Every LogCapture shares this vector, so a second capture alive at the same time clears the first
// one's lines.
std::vector<std::string> gLines;
// A null text is still recorded, as a placeholder, so the line count stays right.
void CaptureLine(const char* text) { gLines.push_back(text ? text : "<no text>"); }
}  // namespace

// The previous sink is taken in the initializer. Clearing the lines and the error state makes
// Lines and ExitCode reflect only what happens while this capture lives.
LogCapture::LogCapture() : previous(SetErrorLineSink(CaptureLine)) {
    gLines.clear();
    ResetErrorState();
}
// The lines stay in gLines after the sink is restored, until the next capture starts.
LogCapture::~LogCapture() { SetErrorLineSink(previous); }
const std::vector<std::string>& LogCapture::Lines() const { return gLines; }
// Each line ends with a newline. For example {"a","b"} gives "a\nb\n", and no lines give "".
std::string LogCapture::Joined() const {
    std::string s;
    for (auto& l : gLines) s += l + "\n";
    return s;
}

ScriptedUi::ScriptedUi() : previous(SetUi(this)) {}
ScriptedUi::~ScriptedUi() { SetUi(previous); }
// The prompt's name is ignored. At most kPasswordSize-1 bytes are copied and the result is always
// terminated. An empty scripted password returns false, which declines the prompt.
bool ScriptedUi::AskPassword(const char*, char* out) {
    passwordAsks++;
    strncpy(out, password.c_str(), kPasswordSize - 1);
    out[kPasswordSize - 1] = 0;
    return !password.empty();
}
// The asked name is recorded even when no answers are left. Answers are used from the front, and
// once they run out the call returns false. The answer is truncated to kReplaceNameSize-1 bytes.
bool ScriptedUi::AskNextVolume(char* name) {
    volumesAsked.push_back(name);
    if (volumeAnswers.empty()) return false;
    std::string answer = volumeAnswers.front();
    volumeAnswers.erase(volumeAnswers.begin());
    strncpy(name, answer.c_str(), kReplaceNameSize - 1);
    name[kReplaceNameSize - 1] = 0;
    return true;
}
void ScriptedUi::OnArchiveLine(const char* text) { archiveLines.push_back(text); }

// --- JSON -------------------------------------------------------------------
const Json& Json::operator[](const std::string& key) const {
    // A missing key returns a shared static Null value, so lookups can be chained without checks.
    // With duplicate keys, the first one wins.
    static const Json null;
    for (auto& f : fields)
        if (f.first == key) return f.second;
    return null;
}
bool Json::Has(const std::string& key) const {
    for (auto& f : fields)
        if (f.first == key) return true;
    return false;
}

namespace {
// Recursive-descent parser over a borrowed string with a cursor p. It expects well-formed JSON:
// separators such as ':' and ',' are stepped over by position rather than matched.
struct Parser {
    const std::string& s;
    size_t p = 0;
    void Ws() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) p++;
    }
    // Writes a code point as 1 to 4 UTF-8 bytes. For example 0xE9 is below 0x800, so it becomes
    // 0xC0|(0xE9>>6)=0xC3 followed by 0x80|(0xE9&0x3F)=0xA9.
    static void PutUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    // The cursor must stand on the opening quote. Escapes not listed below, such as \" or \\, give
    // the escaped character itself.
    std::string Str() {
        std::string out;
        p++;  // opening quote
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s[p++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                uint32_t c1 = (uint32_t)strtoul(s.substr(p, 4).c_str(), nullptr, 16);
                p += 4;
                if (c1 >= 0xD800 && c1 < 0xDC00 && s.compare(p, 2, "\\u") == 0) {
                    uint32_t c2 = (uint32_t)strtoul(s.substr(p + 2, 4).c_str(), nullptr, 16);
                    p += 6;
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                PutUtf8(out, c1);
                break;
            }
            default: out += e; break;
            }
        }
        p++;  // closing quote
        return out;
    }
    // Chooses the kind from the first character after whitespace. Object fields keep their source
    // order, duplicates included.
    Json Value() {
        Ws();
        Json v;
        char c = s[p];
        if (c == '{') {
            v.kind = Json::Object;
            p++;
            Ws();
            if (s[p] == '}') {
                p++;
                return v;
            }
            for (;;) {
                Ws();
                std::string key = Str();
                Ws();
                p++;  // ':'
                v.fields.emplace_back(key, Value());
                Ws();
                // After each member one character is read: '}' ends the object, and anything else,
                // normally ',', starts the next member.
                if (s[p++] == '}') break;
            }
        } else if (c == '[') {
            v.kind = Json::Array;
            p++;
            Ws();
            if (s[p] == ']') {
                p++;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                Ws();
                // The same rule as for objects, with ']' as the closing character.
                if (s[p++] == ']') break;
            }
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = Str();
        } else if (s.compare(p, 4, "null") == 0) {
            // The value keeps the default kind, Null.
            p += 4;
        } else if (s.compare(p, 4, "true") == 0) {
            v.kind = Json::Bool;
            v.boolean = true;
            p += 4;
        } else if (s.compare(p, 5, "false") == 0) {
            v.kind = Json::Bool;
            p += 5;
        } else {
            v.kind = Json::Number;
            size_t start = p;
            while (p < s.size() && strchr("+-0123456789.eE", s[p])) p++;
            // A number keeps its source text as well as its strtod value, so tests can compare
            // either.
            v.text = s.substr(start, p - start);
            v.number = strtod(v.text.c_str(), nullptr);
        }
        return v;
    }
};
}  // namespace

// Parses one value from the start of the text; anything after it is ignored.
Json ParseJson(const std::string& text) {
    Parser parser{text};
    return parser.Value();
}

// The lead byte sets how many continuation bytes follow, and each one adds its low 6 bits. Code
// points above 0xFFFF are split into surrogates: F0 9F 98 80 gives 0x1F600, then 0xF600 after
// subtracting 0x10000, then 0xD83D and 0xDE00.
std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = (uint8_t)s[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        // A sequence cut off at the end uses only the bytes present. i still moves past the full
        // length, so the loop ends.
        for (int k = 1; k <= extra && i + k < s.size(); k++) cp = (cp << 6) | ((uint8_t)s[i + k] & 0x3F);
        i += 1 + extra;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

// A high surrogate is joined with the unit after it. Any other unit, or a final high surrogate, is
// encoded on its own.
std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        Parser::PutUtf8(out, c);
    }
    return out;
}

// --- reading archives back ---------------------------------------------------
#include "archive/reader.h"
#include "common/crc32.h"
#include "common/fatal_signal.h"
#include "decode/datapipe.h"
#include "decode/lz.h"

namespace {

// The reader must stand at a file header. The pipe reads exactly the entry's packed bytes and
// writes at most 64 MiB into memory.
void ReadEntry(ArchiveReader& reader, DataPipe& pipe, LzDecoder& decoder,
               const std::string& password, ExtractResult& result) {
    FileHeader& h = reader.fileHeader;
    ExtractedEntry e;
    e.name = h.oemName;
    e.encrypted = (h.blockFlags & FileEncrypted) != 0;
    DynArray out;
    pipe.Reset();
    pipe.commandLetter = 'X';
    pipe.progressEnabled = false;
    pipe.SetEncryption(password.c_str(), e.encrypted ? h.unpackVersion : 0,
                       h.unpackVersion >= 36, false,
                       (h.blockFlags & FileHasSalt) ? h.salt : nullptr);
    pipe.packedLeft = h.fullPackedSize;
    pipe.SetFiles(&reader, nullptr);
    pipe.splitAfter = (h.blockFlags & FileContinues) != 0;
    // 64<<20 is 67108864. A 100-byte entry gets a limit of 100, and a 1 GiB entry gets 67108864.
    const int64_t limit = h.fullUnpackedSize < (64 << 20) ? h.fullUnpackedSize : (64 << 20);
    pipe.SetArrayOutput(&out, (uint32_t)limit);
    // The packed data ends where the next block starts, so the data start is nextBlockPos minus
    // the packed size.
    reader.SeekTo(reader.nextBlockPos - h.fullPackedSize, kSeekBegin);
    // Cleared here so that a true value afterwards belongs to this entry's own volume switch.
    reader.continuationMissing = false;
    if (h.method == MethodStore) {
        pipe.CopyStored(h.fullUnpackedSize);
    } else {
        decoder.SetExpectedSize(h.fullUnpackedSize);
        decoder.Decode(h.unpackVersion, (h.blockFlags & FileSolid) != 0);
    }
    // Detaches the local array before it goes out of scope.
    pipe.SetArrayOutput(nullptr, 0);
    // A split entry whose continuation was not found is damaged; the reader
    // then stands at the block to read next.
    const bool partMissing = reader.continuationMissing;
    // A closed reader, or one whose continuation is missing, already stands where the next read
    // must start.
    if (reader.IsOpen() && !partMissing) reader.SeekToNextBlock();
    // After a volume switch the header is the continuation's, whose CRC is
    // the whole entry's.
    e.headerCrc32 = reader.fileHeader.dataCrc;
    e.crcOk = !partMissing && ~pipe.unpackedCrc == e.headerCrc32;
    // The data is kept even when the CRC check fails, so tests can inspect partial output.
    e.data.assign(out.Bytes(), out.Bytes() + out.Count());
    result.entries.push_back(std::move(e));
    // The flag is sticky: it is only ever set to true, and the caller stops after it.
    if (pipe.volumeSwitchFailed) result.switchFailed = true;
}

}  // namespace

// Fatal exits raise FatalExitSignal, which is caught here and recorded as fatal with its code. The
// password is copied into a zero-filled fixed buffer, cut to the capacity minus one, and handed to
// the reader and to every entry.
ExtractResult ExtractToMemory(const std::string& path, const std::string& password) {
    ExtractResult result;
    ScopedThrowingFatalExit throwing;
    char known[kPasswordCapacity] = {};
    strncpy(known, password.c_str(), sizeof(known) - 1);
    try {
        ArchiveReader reader(known);
        // As the extraction driver opens an archive: a damaged main block is
        // reported but accepted.
        if (!reader.OpenExistingOrReport(path.c_str(), nullptr)) return result;
        if (!reader.DetectArchive(true) || !reader.IsOpen()) return result;
        result.opened = true;
        DataPipe pipe;
        LzDecoder decoder(pipe);
        decoder.AllocateWindow();
        // The guard caps the walk at 100000 headers.
        for (int guard = 0; guard < 100000 && reader.IsOpen(); guard++) {
            uint32_t size = reader.ReadHeader();
            if (size == 0) {
                // A volume that ends before its end block: go on in the next
                // one, reading the block the switch found again unless it is
                // the continuation of the split entry.
                const bool split = pipe.splitAfter;
                // When no split entry is pending and the reader reports no missing volume end, a
                // zero header size ends the walk.
                if (!split && !reader.VolumeEndMissing()) break;
                if (!reader.OpenNextVolume(nullptr, 'X')) {
                    result.switchFailed = true;
                    break;
                }
                // A missing continuation leaves the reader at the next block to read. Without a
                // pending split, the block the switch found is read again. Otherwise the
                // continuation header falls through below and is skipped as a continued part.
                if (reader.continuationMissing || !split) {
                    if (!reader.continuationMissing) reader.SeekTo(reader.curBlockPos, kSeekBegin);
                    continue;
                }
            }
            const uint8_t type = reader.lastBlockType;
            if (type == BlockEnd) {
                // Only an end block with the next-volume flag leads to another volume. The new
                // volume's first block is then re-read.
                if (!(reader.endHeader.blockFlags & EndNextVolume)) break;
                if (!reader.OpenNextVolume(nullptr, 'X')) {
                    result.switchFailed = true;
                    break;
                }
                reader.SeekTo(reader.curBlockPos, kSeekBegin);
                continue;
            }
            // Folders and continued parts are not extracted. A continued part's data belongs to
            // the entry that started it.
            if (type == BlockFile && !reader.IsFolder() &&
                !(reader.fileHeader.blockFlags & FileContinued)) {
                ReadEntry(reader, pipe, decoder, known, result);
                if (result.switchFailed || !reader.IsOpen()) break;
                continue;
            }
            // Blocks of any other type are stepped over.
            reader.SeekToNextBlock();
        }
    } catch (const FatalExitSignal& s) {
        result.fatal = true;
        result.fatalCode = s.code;
    }
    memset(known, 0, sizeof(known));
    return result;
}

// got must point to writable storage. units has WideChar-sized elements, so Count() is a number of
// 16-bit units.
bool ReadArchiveComment(const std::string& path, std::string& comment, bool* got,
                        std::u16string* wide) {
    comment.clear();
    ArchiveReader reader;
    if (!reader.OpenArchive(path.c_str(), nullptr)) return false;
    DynArray text, units(sizeof(WideChar));
    *got = reader.ReadComment(text, wide ? &units : nullptr);
    comment.assign((const char*)text.Bytes(), text.Count());
    if (wide) wide->assign((const char16_t*)units.Units(), units.Count());
    return true;
}

// The header size is read from bytes 5 and 6, little-endian: 0x14 0x00 gives 20. The 16-bit
// HeaderChecksum over those 20 bytes is then written to bytes 0 and 1.
void FixBlockChecksum(Bytes& image, size_t offset) {
    uint32_t size = image[offset + 5] | (image[offset + 6] << 8);
    uint16_t crc = HeaderChecksum(image.data() + offset, size);
    image[offset] = (uint8_t)crc;
    image[offset + 1] = (uint8_t)(crc >> 8);
}

// Walks the blocks after the marker while 7 header bytes remain. Each block's size plus its data
// gives the next offset. The walk stops at an end block or a size below 7.
size_t FindBlockOffset(const Bytes& image, uint8_t type, int n, size_t markerOffset) {
    size_t pos = markerOffset + kMarkerSize;
    while (pos + 7 <= image.size()) {
        uint8_t t = image[pos + 2];
        uint16_t flags = (uint16_t)(image[pos + 3] | (image[pos + 4] << 8));
        uint32_t size = image[pos + 5] | (image[pos + 6] << 8);
        // A size below 7 would not move the walk forward, so the walk stops.
        if (size < 7) break;
        // n counts matches down. With n=1 the first match is passed over and the second is
        // returned.
        if (t == type && n-- == 0) return pos;
        uint64_t next = pos + (uint64_t)size;
        if (t == BlockFile || t == BlockService) {
            uint64_t packed = GetLe32(&image[pos + 7]);
            // A file or service block with large sizes keeps the high 32 bits of its packed size
            // at offset 32. Example: a 40-byte header with packed size 2 puts the next block at
            // pos+42.
            if (flags & FileLargeSizes) packed |= (uint64_t)GetLe32(&image[pos + 32]) << 32;
            next += packed;
        } else if ((flags & BlockHasData) && t != BlockMain && t != BlockEnd) {
            next += GetLe32(&image[pos + 7]);
        }
        // The walk never goes past an end block, even when more bytes follow.
        if (t == BlockEnd) break;
        pos = (size_t)next;
    }
    return SIZE_MAX;
}
