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

}  // namespace

void DeriveKey(const char* password, const uint8_t* salt, bool strongHash,
               uint8_t key[AES_KEY_SIZE], uint8_t iv[AES_BLOCK_SIZE])
{
    WideChar units[PASSWORD_MAX_UNITS];
    uint8_t input[PASSWORD_MAX_UNITS * 2 + KEY_SALT_SIZE];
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
    Sha1State state, copy;
    uint8_t digest[SHA1_DIGEST_SIZE];
    Sha1Start(state, strongHash);
    for (uint32_t i = 0; i < KEY_HASH_ROUNDS; i++) {
        // Without strongHash this may rewrite stretches of input; the
        // following rounds hash the rewritten bytes.
        Sha1UpdateInPlace(state, input, m);
        uint8_t counter[3] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)};
        Sha1UpdateInPlace(state, counter, sizeof(counter));
        if (i % (KEY_HASH_ROUNDS / AES_BLOCK_SIZE) == 0) {
            copy = state;
            Sha1Finish(copy, digest);
            iv[i / (KEY_HASH_ROUNDS / AES_BLOCK_SIZE)] = digest[SHA1_DIGEST_SIZE - 1];
        }
    }
    Sha1Finish(state, digest);
    // The key is the first four digest words, each least significant byte first.
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 4; k++)
            key[4 * j + k] = digest[4 * j + 3 - k];

    SecureZero(units, sizeof(units));
    SecureZero(input, sizeof(input));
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
