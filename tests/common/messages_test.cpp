// LoadMessage: texts by id, 8 rotating buffers, source and translator hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/memory.h"
#include "common/messages.h"

namespace {

TEST(LoadMessage, EnglishTexts) {
    struct Case {
        int id;
        const char* text;
    };
    const Case cases[] = {
        {MSG_EXTRACTING, "Extracting %s"},
        {MSG_NOT_ENOUGH_MEMORY, "Not enough memory"},
        {MSG_WRITE_ERROR, "Write error in the file %s. Probably the disk is full"},
        {MSG_CLOSE_ERROR, "File close error"},
        {MSG_CRC_FAILED, "CRC failed in %s"},
        {MSG_NO_TEXT_516, ""},
        {MSG_SERVICE_DATA_CRC, ""},
        {0, ""},
        {-1, ""},
        {122, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(LoadMessage(c.id), c.text) << c.id;
}

TEST(LoadMessage, EightRotatingBuffers) {
    const int ids[9] = {101, 102, 103, 107, 109, 110, 113, 117, 118};
    const char* results[9];
    for (int i = 0; i < 9; i++) results[i] = LoadMessage(ids[i]);
    // The first eight results are distinct buffers that all still hold their
    // own text after seven further calls.
    std::set<const char*> distinct(results, results + 8);
    EXPECT_EQ(distinct.size(), 8u);
    for (int i = 1; i < 9; i++) EXPECT_STREQ(results[i], EnglishMessage(ids[i])) << i;
    // The ninth call reuses the first buffer.
    EXPECT_EQ(results[8], results[0]);
    // Several results used in one call (the usual case) do not disturb each other.
    std::string joined = std::string(LoadMessage(125)) + "|" + LoadMessage(126) + "|" + LoadMessage(128);
    EXPECT_EQ(joined, "Close|Error|bytes");
}

const char* const kLong =
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789";

void Source(int id, char* buffer, size_t size) {
    if (id == 1)
        StrCopyBounded(buffer, "one", size);
    else if (id == 2)
        // A source that fills the whole buffer without a terminator.
        memset(buffer, 'z', size);
    else if (id == 3)
        StrCopyBounded(buffer, kLong, size);
}

void Upper(char* buffer, size_t) {
    for (char* p = buffer; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
}

TEST(LoadMessage, SourceAndTranslatorHooks) {
    MessageSource previousSource = SetMessageSource(Source);
    EXPECT_STREQ(LoadMessage(1), "one");
    EXPECT_STREQ(LoadMessage(101), "");  // the source has no text for it
    EXPECT_EQ(strlen(LoadMessage(2)), kMessageBufferSize - 1);
    EXPECT_EQ(strlen(LoadMessage(3)), kMessageBufferSize - 1);
    MessageTranslator previousTranslator = SetMessageTranslator(Upper);
    EXPECT_STREQ(LoadMessage(1), "ONE");
    SetMessageSource(previousSource);
    EXPECT_STREQ(LoadMessage(MSG_ERROR), "ERROR");
    SetMessageTranslator(previousTranslator);
    EXPECT_STREQ(LoadMessage(MSG_ERROR), "Error");
}

}  // namespace
