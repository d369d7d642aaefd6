#include "crypto/secure_zero.h"

void SecureZero(void* data, size_t size)
{
    if (!data)
        return;
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (size--)
        *p++ = 0;
}
