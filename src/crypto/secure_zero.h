// Overwriting secrets (passwords, keys, hash states) before their memory is
// released or reused.
#pragma once
#include <cstddef>

// Sets size bytes at data to zero through volatile stores, so that the
// compiler cannot drop the writes even when the memory is never read again.
// A null pointer or a size of 0 does nothing.
void SecureZero(void* data, size_t size);
