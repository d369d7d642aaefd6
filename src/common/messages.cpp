/*
 * Turns message ids into text. LoadMessage takes the text from the installed source or, without
 * one, from the built-in English table through EnglishMessage, then lets the installed translator
 * rewrite it in place. Each result goes into the next of eight static buffers used in turn, so a
 * caller may hold several results at once, such as a format and its arguments. The two setters
 * swap a hook and hand back the old one so that callers can restore it.
 */
#include "common/messages.h"

#include "common/memory.h"

namespace {

struct Entry {
    int id;
    const char* text;
};

// Ids need not be contiguous (122 and 142 to 149 are absent); asking for such an id gives the
// empty string.
const Entry kTable[] = {
    {100, "Select destination folder"},
    {101, "Extracting %s"},
    {102, "Skipping %s"},
    {103, "Unexpected end of archive"},
    {104, "The file \"%s\" header is corrupt"},
    {105, "The archive comment header is corrupt"},
    {106, "The archive comment is corrupt"},
    {107, "Not enough memory"},
    {108, "Unknown method in %s"},
    {109, "Cannot open %s"},
    {110, "Cannot create %s"},
    {111, "Cannot create folder %s"},
    {112, "CRC failed in the encrypted file %s (wrong password ?)"},
    {113, "CRC failed in %s"},
    {114, "Packed data CRC failed in %s"},
    {115, "Wrong password for %s"},
    {116, "Write error in the file %s. Probably the disk is full"},
    {117, "Read error in the file %s"},
    {118, "File close error"},
    {119, "The required volume is absent"},
    {120, "The archive is either in unknown format or damaged"},
    {121, "Extracting from %s"},
    {123, "Next volume"},
    {124, "The archive header is corrupt"},
    {125, "Close"},
    {126, "Error"},
    {127, "Errors encountered while performing the operation\nLook at the information window for more details"},
    {128, "bytes"},
    {129, "modified on"},
    {130, "folder is not accessible"},
    {131, "Some files could not be created.\nPlease close all applications, reboot Windows and restart this "
          "installation"},
    {132, "Some installation files are corrupt.\nPlease download a fresh copy and retry the installation"},
    {133, "All files"},
    {134, "%s is the archive being extracted or one of its volumes: not replaced"},
    {135, "Cannot create %s: a folder on its path is a symbolic link"},
    {136, "Cannot create %s: the path is too long"},
    {137, "Wrong password"},
    {138, "The password for %s is needed: give it with -pf FILE"},
    {139, "%s exists and is not replaced without the script's Overwrite command"},
    {140, "%s: the symbolic link leads outside the destination: not created"},
    {141, "%s: the file begins in an earlier volume, not read or lost"},
    {150, "<ul><li>Press <b>Install</b> button to start extraction.</li><br><br>"},
    {151, "<li>Use <b>Browse</b> button to select the destination"},
    {152, "folder from the folders tree. It can be also entered"},
    {153, "manually.</lI><br><br>"},
    {154, "<lI>If the destination folder does not exist, it will be"},
    {155, "created automatically before extraction.</lI></ul>"},
};

constexpr int kBufferCount = 8;
char buffers[kBufferCount][kMessageBufferSize];
// Starts at the last buffer so that the first LoadMessage, which advances before writing, uses
// buffer 0.
int current = kBufferCount - 1;
MessageSource source = nullptr;
MessageTranslator translator = nullptr;

}  // namespace

// Linear search; the first entry with a matching id wins.
const char* EnglishMessage(int id) {
    for (const Entry& e : kTable)
        if (e.id == id) return e.text;
    return "";
}

const char* LoadMessage(int id) {
    current = (current + 1) % kBufferCount;
    char* buffer = buffers[current];
    // Cleared first so that a source that writes nothing still leaves the empty string.
    buffer[0] = 0;
    if (source != nullptr)
        source(id, buffer, kMessageBufferSize);
    else
        StrCopyBounded(buffer, EnglishMessage(id), kMessageBufferSize);
    // Forces termination whatever the source or translator wrote, so the result is always a string
    // of at most kMessageBufferSize - 1 bytes.
    buffer[kMessageBufferSize - 1] = 0;
    if (translator != nullptr) {
        translator(buffer, kMessageBufferSize);
        buffer[kMessageBufferSize - 1] = 0;
    }
    return buffer;
}

MessageSource SetMessageSource(MessageSource s) {
    MessageSource previous = source;
    source = s;
    return previous;
}

MessageTranslator SetMessageTranslator(MessageTranslator t) {
    MessageTranslator previous = translator;
    translator = t;
    return previous;
}
