/*
 * Keeps all strings in one growing byte array and all twins in a separate UTF-16 array, with a
 * third array recording the text offsets of the strings that have a twin. Next walks the three
 * together, which relies on the recorded offsets rising, as they do because Add only appends.
 */
#include "common/stringlist.h"

#include "common/memory.h"

StringList::StringList()
    : text(1), wideText(sizeof(WideChar)), twinOffsets(4), textRead(0), wideRead(0), twinIndex(0), count(0) {}

uint32_t StringList::Add(const char* s, const WideChar* wide) {
    uint32_t offset = static_cast<uint32_t>(text.Count());
    text.Append(s, StrLen(s) + 1);
    // An empty twin is dropped, so Next later returns null for it, the same as for an absent one.
    if (wide != nullptr && wide[0] != 0) {
        twinOffsets.Push(offset);
        wideText.Append(wide, WStrLen(wide) + 1);
    }
    count++;
    return offset;
}

void StringList::Rewind() {
    textRead = 0;
    wideRead = 0;
    twinIndex = 0;
}

bool StringList::Next(const char** s, const WideChar** wide) {
    if (textRead >= text.Count()) {
        if (s) *s = nullptr;
        if (wide) *wide = nullptr;
        return false;
    }
    const char* str = reinterpret_cast<const char*>(text.Bytes()) + textRead;
    const WideChar* twin = nullptr;
    // Example: adding "ab" with twin u"x" and then "c" records offsets {0}; reading "c" at offset
    // 3 finds no match and yields a null twin.
    if (twinIndex < twinOffsets.Count() && twinOffsets.Words()[twinIndex] == textRead) {
        twin = wideText.Units() + wideRead;
        twinIndex++;
        wideRead += static_cast<uint32_t>(WStrLen(twin) + 1);
    }
    textRead += static_cast<uint32_t>(StrLen(str) + 1);
    if (s) *s = str;
    if (wide) *wide = twin;
    return true;
}

bool StringList::NextCopy(char* buffer, WideChar* wideBuffer, size_t size) {
    const char* s;
    const WideChar* w;
    if (!Next(&s, &w)) return false;
    StrCopyBounded(buffer, s, size);
    // size bounds both copies, so wideBuffer must hold size units.
    if (wideBuffer != nullptr) {
        if (w != nullptr)
            WStrCopyBounded(wideBuffer, w, size);
        else if (size > 0)
            wideBuffer[0] = 0;
    }
    return true;
}

void StringList::Clear() {
    text.Reset();
    wideText.Reset();
    twinOffsets.Reset();
    Rewind();
    count = 0;
}
