// The system's message texts by id, and the hooks through which the front
// end supplies its own string table and translation.
#pragma once
#include <cstddef>

enum MessageId : int {
    MSG_SELECT_DESTINATION = 100,    // "Select destination folder"
    MSG_EXTRACTING = 101,            // "Extracting %s"
    MSG_SKIPPING = 102,              // "Skipping %s"
    MSG_UNEXPECTED_END = 103,        // "Unexpected end of archive"
    MSG_FILE_HEADER_CORRUPT = 104,   // "The file \"%s\" header is corrupt"
    MSG_COMMENT_HEADER_CORRUPT = 105,
    MSG_COMMENT_CORRUPT = 106,
    MSG_NOT_ENOUGH_MEMORY = 107,     // "Not enough memory"
    MSG_UNKNOWN_METHOD = 108,        // "Unknown method in %s"
    MSG_CANNOT_OPEN = 109,           // "Cannot open %s"
    MSG_CANNOT_CREATE = 110,         // "Cannot create %s"
    MSG_CANNOT_CREATE_FOLDER = 111,  // "Cannot create folder %s"
    MSG_CRC_FAILED_ENCRYPTED = 112,  // "CRC failed in the encrypted file %s (wrong password ?)"
    MSG_CRC_FAILED = 113,            // "CRC failed in %s"
    MSG_PACKED_CRC_FAILED = 114,     // "Packed data CRC failed in %s"
    MSG_WRONG_PASSWORD = 115,        // "Wrong password for %s"
    MSG_WRITE_ERROR = 116,           // "Write error in the file %s. Probably the disk is full"
    MSG_READ_ERROR = 117,            // "Read error in the file %s"
    MSG_CLOSE_ERROR = 118,           // "File close error"
    MSG_VOLUME_ABSENT = 119,         // "The required volume is absent"
    MSG_UNKNOWN_FORMAT = 120,        // "The archive is either in unknown format or damaged"
    MSG_EXTRACTING_FROM = 121,       // "Extracting from %s"
    MSG_NEXT_VOLUME = 123,           // "Next volume"
    MSG_ARCHIVE_HEADER_CORRUPT = 124,// "The archive header is corrupt"
    MSG_CLOSE = 125,                 // "Close"
    MSG_ERROR = 126,                 // "Error"
    MSG_ERRORS_ENCOUNTERED = 127,
    MSG_BYTES = 128,                 // "bytes"
    MSG_MODIFIED_ON = 129,           // "modified on"
    MSG_FOLDER_NOT_ACCESSIBLE = 130, // "folder is not accessible"
    MSG_FILES_NOT_CREATED = 131,
    MSG_FILES_CORRUPT = 132,
    MSG_ALL_FILES = 133,             // "All files"
    MSG_ARCHIVE_NOT_REPLACED = 134,  // "%s is the archive being extracted or one of its volumes: not replaced"
    MSG_LINK_IN_PATH = 135,          // "Cannot create %s: a folder on its path is a symbolic link"
    MSG_PATH_TOO_LONG = 136,         // "Cannot create %s: the path is too long"
    MSG_WRONG_PASSWORD_AGAIN = 137,  // "Wrong password": the password prompt asks again
    MSG_PASSWORD_NEEDED = 138,       // an unattended run without the password
    MSG_NOT_REPLACED = 139,          // an unattended run met an existing file
    MSG_LINK_LEADS_OUTSIDE = 140,    // "%s: the symbolic link leads outside the destination: not created"
    MSG_BEGINNING_MISSING = 141,     // "%s: the file begins in an earlier volume, not read or lost"
    MSG_DEFAULT_TEXT_1 = 150,        // the six lines of the default start text
    MSG_DEFAULT_TEXT_2 = 151,
    MSG_DEFAULT_TEXT_3 = 152,
    MSG_DEFAULT_TEXT_4 = 153,
    MSG_DEFAULT_TEXT_5 = 154,
    MSG_DEFAULT_TEXT_6 = 155,
    // Ids the engine asks for that have no text in this module: LoadMessage
    // gives "" for them and the error reporter writes no line.
    MSG_NO_TEXT_516 = 516,
    MSG_NO_TEXT_523 = 523,
    MSG_NO_TEXT_835 = 835,
    MSG_NO_TEXT_996 = 996,
    MSG_NO_TEXT_1030 = 1030,
    MSG_NO_TEXT_1110 = 1110,
    MSG_SERVICE_HEADER_CRC = 1135,   // no text
    MSG_SERVICE_UNKNOWN_METHOD = 1136,  // no text
    MSG_SERVICE_DATA_CRC = 1137,     // no text
};

// Size of each LoadMessage buffer (255 characters and a terminator).
constexpr size_t kMessageBufferSize = 256;

// The text of a message, translated when a translator is installed. The
// result lives in one of 8 rotating buffers of 256 bytes and stays valid
// for 8 further calls. An id without text gives "" (still translated).
const char* LoadMessage(int id);

// The built-in English text of an id, or "" when it has none.
const char* EnglishMessage(int id);

// Optional source of the untranslated text (the module's string table):
// fills buffer (size bytes) with the text of id, "" when it has none. When
// none is installed the built-in English table is used.
using MessageSource = void (*)(int id, char* buffer, size_t size);
MessageSource SetMessageSource(MessageSource source);

// Optional translation (the message catalog, kind 0 without context):
// translates buffer in place; it holds at most size - 1 bytes afterwards.
using MessageTranslator = void (*)(char* buffer, size_t size);
MessageTranslator SetMessageTranslator(MessageTranslator translator);
