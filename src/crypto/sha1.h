// SHA-1 with the block handling that the password key derivation relies on.
#pragma once
#include <cstddef>
#include <cstdint>

enum { SHA1_DIGEST_SIZE = 20, SHA1_BLOCK_SIZE = 64 };

struct Sha1State {
    uint32_t words[5];                // chaining words
    uint32_t bitCountLow;             // 64-bit count of bits hashed
    uint32_t bitCountHigh;
    uint8_t buffer[SHA1_BLOCK_SIZE];  // bytes collected for the next block
    bool strongHash;                  // blocks are expanded in a workspace copy
    bool useInstructions;             // the SHA instructions compress (set by Sha1Start)
};

// Whether states started from now on use the SHA instructions (present and
// allowed, see common/cpu.h).
bool Sha1HasInstructions();

// Starts a state. strongHash selects how Sha1UpdateInPlace treats the
// caller's memory; the digests are standard either way.
void Sha1Start(Sha1State& state, bool strongHash);

// Hashes size bytes. Bytes are collected in the state's buffer; once it is
// full it is compressed, then every further complete 64-byte block of data is
// compressed straight from data, and the rest is kept in the buffer. Without
// strongHash the compression works in place: each 64-byte stretch of data
// compressed directly is left holding its expanded message words W[64..79]
// (big-endian readings replaced in native order). The key derivation hashes
// the altered bytes in its following rounds, so this behaviour is part of
// the key schedule and must not be "fixed".
void Sha1UpdateInPlace(Sha1State& state, uint8_t* data, size_t size);

// Hashes size bytes without ever changing them (each block is expanded in a
// workspace copy). Gives the same digest as Sha1UpdateInPlace.
void Sha1Update(Sha1State& state, const void* data, size_t size);

// Compresses count whole 64-byte blocks straight from blocks, in one call
// that keeps the chaining words in registers from block to block. The state
// must hold no partial block (the bytes hashed so far are a multiple of 64);
// otherwise nothing is done and false is returned. With writeBack each block
// is left holding W[64..79] exactly as Sha1UpdateInPlace leaves a block it
// compresses directly; without it the blocks are only read.
bool Sha1UpdateBlocks(Sha1State& state, uint8_t* blocks, size_t count, bool writeBack);

// Pads, compresses the last block(s) and writes the 20-byte digest. The state
// is wiped afterwards; start it again to hash more. To take an intermediate
// digest, finish a copy of the state.
void Sha1Finish(Sha1State& state, uint8_t digest[SHA1_DIGEST_SIZE]);

// One-shot standard SHA-1 of a read-only buffer.
void Sha1Digest(const void* data, size_t size, uint8_t digest[SHA1_DIGEST_SIZE]);
