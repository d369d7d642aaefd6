// Basic types shared by the whole engine.
#pragma once
#include <cstddef>
#include <cstdint>

// One UTF-16 code unit. Wide names are zero-terminated arrays of these; on
// Windows they are passed to the W functions as they are (same size).
using WideChar = char16_t;

// Capacity of every name buffer, narrow (bytes) or wide (units): at most
// 1023 characters and a terminating zero.
constexpr size_t kPathCapacity = 1024;
