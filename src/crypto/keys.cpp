#include "crypto/keys.h"

#include <cstring>

#include "crypto/secure_zero.h"
#include "crypto/sha1.h"
#include "platform/charset.h"

namespace {

// Passwords are at most 127 bytes; anything beyond is not used.
enum { PASSWORD_MAX_BYTES = KEY_PASSWORD_SIZE - 1, PASSWORD_MAX_UNITS = 126 };

size_t BoundedLength(const char* password)
{
    size_t n = 0;
    while (n < PASSWORD_MAX_BYTES && password[n])
        n++;
    return n;
}

// The password's UTF-16 code units in the ANSI code page, at most
// PASSWORD_MAX_UNITS of them: the conversion buffer holds 127 units with the
// terminator, so a 127-character password loses its last character. Should
// the conversion fail, each byte stands for one unit, so that every password
// still gives a well-defined key.
size_t PasswordToUnits(const char* password, WideChar* units)
{
    char narrow[KEY_PASSWORD_SIZE];
    size_t length = BoundedLength(password);
    memcpy(narrow, password, length);
    narrow[length] = 0;

    WideChar wide[KEY_PASSWORD_SIZE + 1];
    size_t count = 0;
    if (AnsiToWide(narrow, wide, KEY_PASSWORD_SIZE + 1)) {
        while (count < PASSWORD_MAX_UNITS && wide[count])
            count++;
        memcpy(units, wide, count * sizeof(WideChar));
    } else {
        for (; count < length && count < PASSWORD_MAX_UNITS; count++)
            units[count] = static_cast<unsigned char>(narrow[count]);
    }
    SecureZero(narrow, sizeof(narrow));
    SecureZero(wide, sizeof(wide));
    return count;
}

uint32_t derivations = 0;

// Copies size bytes rounded up to a multiple of 4, a word at a time: a short
// loop instead of a string move or library call, whose start-up costs more
// than the copy of a round's input. Both buffers must have room for it.
inline void CopyWords(uint8_t* to, const uint8_t* from, size_t size)
{
    for (size_t k = 0; k < size; k += 4) {
        uint32_t word;
        memcpy(&word, from + k, 4);
        memcpy(to + k, &word, 4);
    }
}

enum {
    // Input: the password's UTF-16 bytes and the salt; a round adds a counter.
    KEY_INPUT_MAX = PASSWORD_MAX_UNITS * 2 + KEY_SALT_SIZE,
    KEY_COUNTER_SIZE = 3,
    KEY_GROUP_ROUNDS = SHA1_BLOCK_SIZE,
    KEY_IV_STEP = KEY_HASH_ROUNDS / AES_BLOCK_SIZE
};
static_assert(KEY_INPUT_MAX % 4 == 0, "CopyWords may copy the input rounded up to a word");

}  // namespace

// The hashed stream is the input (password and salt) followed by a 3-byte
// round counter, KEY_HASH_ROUNDS times. 64 rounds make a whole number of
// 64-byte blocks, so the stream is laid out 64 rounds at a time in one buffer
// and compressed in long runs of blocks; from one group to the next only the
// counter bytes change, unless the input itself has changed in between.
//
// Without strongHash the stream is hashed as Sha1UpdateInPlace hashes it when
// each round's input and counter are passed in two calls: the input's blocks
// that lie wholly after the block in progress at the round's start are
// compressed in place, leaving W[64..79] in those input bytes, which every
// later round then hashes. Such a round compresses the stream up to its
// direct blocks, writes them back and copies them into the input.
void DeriveKey(const char* password, const uint8_t* salt, bool strongHash,
               uint8_t key[AES_KEY_SIZE], uint8_t iv[AES_BLOCK_SIZE])
{
    WideChar units[PASSWORD_MAX_UNITS];
    uint8_t input[KEY_INPUT_MAX] = {};
    size_t count = PasswordToUnits(password ? password : "", units);
    size_t m = 0;
    for (size_t i = 0; i < count; i++) {
        input[m++] = uint8_t(units[i]);
        input[m++] = uint8_t(units[i] >> 8);
    }
    if (salt) {
        memcpy(input + m, salt, KEY_SALT_SIZE);
        m += KEY_SALT_SIZE;
    }

    derivations++;
    const size_t roundSize = m + KEY_COUNTER_SIZE;
    const size_t groupSize = KEY_GROUP_ROUNDS * roundSize;
    uint8_t stream[KEY_GROUP_ROUNDS * (KEY_INPUT_MAX + KEY_COUNTER_SIZE)];
    // The input version each round's place in stream holds (0: none yet).
    uint32_t placed[KEY_GROUP_ROUNDS] = {};
    uint32_t inputVersion = 1;

    Sha1State state, copy;
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Start(state, strongHash);
    for (uint32_t first = 0; first < KEY_HASH_ROUNDS; first += KEY_GROUP_ROUNDS) {
        size_t done = 0;  // stream bytes compressed, a multiple of 64
        for (uint32_t r = 0; r < KEY_GROUP_ROUNDS; r++) {
            const uint32_t i = first + r;
            const size_t start = r * roundSize;
            uint8_t* round = stream + start;
            if (placed[r] != inputVersion) {
                // Up to 3 bytes more: the counter's place, written next.
                CopyWords(round, input, m);
                placed[r] = inputVersion;
            }
            round[m] = uint8_t(i);
            round[m + 1] = uint8_t(i >> 8);
            round[m + 2] = uint8_t(i >> 16);

            // The input bytes that finish the block in progress; the whole
            // blocks after them are the direct ones.
            const size_t head = SHA1_BLOCK_SIZE - start % SHA1_BLOCK_SIZE;
            if (!strongHash && m >= head + SHA1_BLOCK_SIZE) {
                const size_t direct = start + head;
                const size_t directSize = (m - head) / SHA1_BLOCK_SIZE * SHA1_BLOCK_SIZE;
                Sha1UpdateBlocks(state, stream + done, (direct - done) / SHA1_BLOCK_SIZE, false);
                Sha1UpdateBlocks(state, stream + direct, directSize / SHA1_BLOCK_SIZE, true);
                memcpy(input + head, stream + direct, directSize);
                done = direct + directSize;
                inputVersion++;
            }
            if (i % KEY_IV_STEP == 0) {
                const size_t end = start + roundSize;
                const size_t whole = end - end % SHA1_BLOCK_SIZE;
                Sha1UpdateBlocks(state, stream + done, (whole - done) / SHA1_BLOCK_SIZE, false);
                done = whole;
                copy = state;
                Sha1Update(copy, stream + whole, end - whole);
                Sha1Finish(copy, digest);
                iv[i / KEY_IV_STEP] = digest[SHA1_DIGEST_SIZE - 1];
            }
        }
        Sha1UpdateBlocks(state, stream + done, (groupSize - done) / SHA1_BLOCK_SIZE, false);
    }
    Sha1Finish(state, digest);
    // The key is the first four digest words, each least significant byte first.
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
            key[4 * j + k] = digest[4 * j + 3 - k];

    SecureZero(units, sizeof(units));
    SecureZero(input, sizeof(input));
    SecureZero(stream, sizeof(stream));
    SecureZero(digest, sizeof(digest));
    SecureZero(&state, sizeof(state));
    SecureZero(&copy, sizeof(copy));
}

KeyCache::KeyCache() { Clear(); }

KeyCache::~KeyCache() { Clear(); }

void KeyCache::Clear()
{
    SecureZero(entries, sizeof(entries));
    nextSlot = 0;
}

bool KeyCache::Find(const char* password, const uint8_t* salt, bool strongHash,
                    uint8_t key[AES_KEY_SIZE], uint8_t iv[AES_BLOCK_SIZE]) const
{
    if (!password)
        return false;
    size_t length = BoundedLength(password);
    for (int i = 0; i < KEY_CACHE_ENTRIES; i++) {
        const Entry& e = entries[i];
        if (!e.used || e.strongHash != strongHash)
            continue;
        if (memcmp(e.password, password, length) != 0 || e.password[length] != 0)
            continue;
        if (e.hasSalt != (salt != nullptr))
            continue;
        if (salt && memcmp(e.salt, salt, KEY_SALT_SIZE) != 0)
            continue;
        memcpy(key, e.key, AES_KEY_SIZE);
        memcpy(iv, e.iv, AES_BLOCK_SIZE);
        return true;
    }
    return false;
}

void KeyCache::Store(const char* password, const uint8_t* salt, bool strongHash,
                     const uint8_t key[AES_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE])
{
    Entry& e = entries[nextSlot];
    SecureZero(&e, sizeof(e));
    size_t length = password ? BoundedLength(password) : 0;
    if (length)
        memcpy(e.password, password, length);
    e.hasSalt = salt != nullptr;
    if (salt)
        memcpy(e.salt, salt, KEY_SALT_SIZE);
    e.strongHash = strongHash;
    memcpy(e.key, key, AES_KEY_SIZE);
    memcpy(e.iv, iv, AES_BLOCK_SIZE);
    e.used = true;
    nextSlot = (nextSlot + 1) % KEY_CACHE_ENTRIES;
}

KeyCache& GlobalKeyCache()
{
    static KeyCache cache;
    return cache;
}

uint32_t KeyDerivationCount() { return derivations; }
