#include "crypto/secure_zero.h"

#include <cstring>

void SecureZero(void* data, size_t size)
{
    if (!data)
        return;
    memset(data, 0, size);
    // The compiler may not drop the stores as dead: the asm statement could
    // read the memory behind data.
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(data) : "memory");
#else
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
#endif
}
