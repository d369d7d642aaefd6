// Every target bounds its input length: bytes past the limit reach nothing a
// shorter input cannot, and long inputs only slow the runs down. The target
// cuts longer inputs to the limit (so a saved input of any length replays as
// it ran), and the limit becomes the run's default -max_len, so libFuzzer does
// not spend its mutations on bytes that are cut off. A -max_len given on the
// command line wins.
//
// Use, once per target at file scope:
//     FUZZ_INPUT_LIMIT(4096)
// or FUZZ_INPUT_LIMIT_AND_FLAG(4096, "-len_control=0")
// then in LLVMFuzzerTestOneInput:
//     size = fuzzsupport::Bounded(size);
#pragma once
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace fuzzsupport {

inline size_t& InputLimit() {
    static size_t limit = 0;
    return limit;
}

inline size_t Bounded(size_t size) {
    return size > InputLimit() ? InputLimit() : size;
}

// Appends -max_len=limit and the extra flag (null: none) to the arguments,
// each unless a flag of that name is given. libFuzzer reads its flags after
// LLVMFuzzerInitialize, so the added ones count.
inline void AddDefaultFlags(int* argc, char*** argv, size_t limit, const char* extra) {
    InputLimit() = limit;
    static char maxLen[40];
    snprintf(maxLen, sizeof(maxLen), "-max_len=%zu", limit);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    for (const char* flag : {static_cast<const char*>(maxLen), extra}) {
        if (flag == nullptr)
            continue;
        const size_t nameLength = strchr(flag, '=') - flag + 1;
        bool given = false;
        for (int i = 1; i < *argc; i++)
            given = given || strncmp((*argv)[i], flag, nameLength) == 0;
        if (!given)
            args.push_back(const_cast<char*>(flag));
    }
    *argc = int(args.size());
    args.push_back(nullptr);
    *argv = args.data();
}

}  // namespace fuzzsupport

#define FUZZ_INPUT_LIMIT(n) FUZZ_INPUT_LIMIT_AND_FLAG(n, nullptr)

// Structure-aware targets build whole streams from their bytes: short inputs
// say little, so they take "-len_control=0" (inputs up to the limit from the
// start) as their flag.
#define FUZZ_INPUT_LIMIT_AND_FLAG(n, flag)                                   \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {           \
        fuzzsupport::AddDefaultFlags(argc, argv, (n), (flag));                \
        return 0;                                                            \
    }
