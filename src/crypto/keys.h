// Password-based key derivation and the process-wide cache of recent keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include "crypto/aes.h"

enum { KEY_PASSWORD_SIZE = 128, KEY_CACHE_ENTRIES = 4, KEY_HASH_ROUNDS = 0x40000 };

// Derives the AES key and initial vector from a password (ANSI,
// zero-terminated; at most 127 bytes are used) and an optional salt, without
// consulting the cache. The password is converted to UTF-16 (at most 126
// code units are kept) and hashed with the salt and a 3-byte counter in
// 262144 rounds of one SHA-1 computation. All intermediate copies of the
// password are overwritten with zeros before returning.
void DeriveKey(const char* password, const uint8_t* salt, bool strongHash,
               uint8_t key[AES_KEY_SIZE], uint8_t iv[AES_BLOCK_SIZE]);

// The last four derivations, process-wide. Entries are never invalidated,
// only replaced in turn (oldest first).
class KeyCache {
public:
    KeyCache();
    ~KeyCache();  // wipes every entry
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    // True and key/iv filled when an entry has the same password bytes, the
    // same salt presence and salt, and the same strongHash.
    bool Find(const char* password, const uint8_t* salt, bool strongHash,
              uint8_t key[AES_KEY_SIZE], uint8_t iv[AES_BLOCK_SIZE]) const;
    // Stores a derivation in the next slot and advances the slot.
    void Store(const char* password, const uint8_t* salt, bool strongHash,
               const uint8_t key[AES_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE]);
    // Overwrites every entry (passwords included) with zeros; the next slot
    // becomes 0.
    void Clear();

private:
    struct Entry {
        uint8_t key[AES_KEY_SIZE];
        uint8_t iv[AES_BLOCK_SIZE];
        char password[KEY_PASSWORD_SIZE];
        bool used;
        bool hasSalt;
        uint8_t salt[KEY_SALT_SIZE];
        bool strongHash;
    };
    Entry entries[KEY_CACHE_ENTRIES];
    int nextSlot;
};

// The process-wide cache that AesContext::DeriveAndSetKey uses.
KeyCache& GlobalKeyCache();

// Number of DeriveKey calls in this process (AesContext::DeriveAndSetKey calls
// it only on a cache miss); lets tests see whether the cache was used.
uint32_t KeyDerivationCount();
