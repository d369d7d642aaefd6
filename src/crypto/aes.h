// AES-128 in CBC mode, keyed from a password and an optional 8-byte salt.
#pragma once
#include <cstddef>
#include <cstdint>

enum { AES_BLOCK_SIZE = 16, AES_KEY_SIZE = 16, AES_ROUNDS = 10, KEY_SALT_SIZE = 8 };

// One CBC cipher context, set up either for decryption or for encryption.
// The lookup tables are computed once per process, on the first construction.
// The destructor overwrites the key material with zeros.
class AesContext {
public:
    AesContext();
    ~AesContext();
    AesContext(const AesContext&) = delete;
    AesContext& operator=(const AesContext&) = delete;

    // Derives key and initial vector from the password (ANSI, zero-terminated;
    // at most 127 bytes are used) and the salt (KEY_SALT_SIZE bytes, or null
    // for none), or takes them from the process-wide key cache, and sets the
    // context up for encryption (encrypt) or decryption. strongHash selects
    // the SHA-1 input handling of the derivation (unpack or encryption
    // version 36 and above). Does nothing at all when the password is null or
    // empty or skip is set.
    void DeriveAndSetKey(const char* password, const uint8_t* salt,
                         bool strongHash, bool skip, bool encrypt);

    // The same without the skip flag.
    void Init(bool encrypt, const char* password, const uint8_t* salt, bool strongHash) {
        DeriveAndSetKey(password, salt, strongHash, false, encrypt);
    }

    // Sets the context up directly from a raw key and initial vector.
    void SetKey(bool encrypt, const uint8_t key[AES_KEY_SIZE], const uint8_t iv[AES_BLOCK_SIZE]);

    // CBC-decrypts size / 16 whole blocks in place; trailing bytes of a
    // partial block are left alone. The chaining value carries over to the
    // next call, so consecutive calls decrypt one continuous stream. Returns
    // the number of bytes processed: 0 when data is null, when the context
    // has not been keyed or when it was set up for encryption.
    size_t DecryptBlocks(uint8_t* data, size_t size);

    // CBC-encrypts size / 16 whole blocks in place, like DecryptBlocks the
    // other way round. Returns 0 unless the context was set up for encryption.
    size_t EncryptBlocks(uint8_t* data, size_t size);

    bool IsKeyed() const { return keyed != 0; }
    bool IsDecrypting() const { return decrypting != 0; }
    // The key and initial vector the context was last set up with.
    const uint8_t* Key() const { return key; }
    const uint8_t* Iv() const { return iv; }

    // Overwrites all key material with zeros; the context is unkeyed again.
    void Wipe();

private:
    int32_t keyed;
    int32_t decrypting;
    // Whether the AES instructions do the work (chosen when the key is set).
    bool useInstructions;
    uint8_t chain[AES_BLOCK_SIZE];
    uint32_t roundKeys[(AES_ROUNDS + 1) * 4];
    // The round keys as bytes in the order the instructions take them (for
    // decryption: the last one first, the middle ones through
    // InvMixColumns, as roundKeys holds them).
    uint8_t instructionKeys[(AES_ROUNDS + 1) * AES_BLOCK_SIZE];
    uint8_t key[AES_KEY_SIZE];
    uint8_t iv[AES_BLOCK_SIZE];
};

// Whether contexts keyed from now on use the AES instructions (present and
// allowed, see common/cpu.h); otherwise the lookup tables.
bool AesHasInstructions();

// Single-block AES-128 primitives on raw round keys, for known-answer tests
// of the cipher itself. roundKeys are 44 words as AesContext keeps them.
void AesExpandKey(const uint8_t key[AES_KEY_SIZE], bool forDecryption,
                  uint32_t roundKeys[(AES_ROUNDS + 1) * 4]);
void AesEncryptBlock(const uint32_t* roundKeys, const uint8_t in[AES_BLOCK_SIZE],
                     uint8_t out[AES_BLOCK_SIZE]);
void AesDecryptBlock(const uint32_t* roundKeys, const uint8_t in[AES_BLOCK_SIZE],
                     uint8_t out[AES_BLOCK_SIZE]);
