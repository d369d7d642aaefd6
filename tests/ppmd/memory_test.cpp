// A text block that asks for a heap the process cannot get ends the run with
// the memory error (exit code 8, "Not enough memory"), never a crash. The
// child process of the death test limits its address space so that the
// request fails for real.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "decode/lz.h"
#include "decode/ppmd.h"
#include "text_stream.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VOK_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOK_TEST_ASAN 1
#endif
#endif

namespace {

#if !defined(_WIN32) && !defined(VOK_TEST_ASAN)

// Lets the process map at most `extra` more bytes than it has now.
void LimitAddressSpace(size_t extra) {
    FILE* f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f == nullptr || fscanf(f, "%lu", &pages) != 1)
        abort();
    fclose(f);
    rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(pages) * 4096 + extra;
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        abort();
}

// Serves one buffer of packed bytes.
class OneBuffer : public PackedIO {
public:
    explicit OneBuffer(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    int32_t ReadPacked(uint8_t* buffer, uint32_t count) override {
        size_t n = data.size() - pos < count ? data.size() - pos : count;
        for (size_t i = 0; i < n; i++)
            buffer[i] = data[pos + i];
        pos += n;
        return int32_t(n);
    }
    void WriteUnpacked(const uint8_t*, uint32_t) override {}
    std::vector<uint8_t> data;
    size_t pos = 0;
};

// Text block header: new model (0x20) of order 6 with a heap of m + 1 MiB,
// then the range coder's four start bytes.
std::vector<uint8_t> TextBlockAsking(uint32_t mib) {
    std::vector<uint8_t> packed = {0x80 | 0x20 | 5, uint8_t(mib - 1), 0, 0, 0, 0};
    packed.resize(256, 0);
    return packed;
}

TEST(PpmdMemory, AHeapThatCannotBeHadIsTheMemoryError) {
    struct Case {
        const char* label;
        bool throughDecoder;
        uint32_t mib;
    };
    const Case cases[] = {
        {"model alone, 256 MiB", false, 256},
        {"LZ decoder's text block, 256 MiB", true, 256},
        {"LZ decoder's text block, 100 MiB", true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(
            {
                if (c.throughDecoder) {
                    OneBuffer io(TextBlockAsking(c.mib));
                    LzDecoder decoder(io);
                    decoder.AllocateWindow();
                    LimitAddressSpace(48u << 20);
                    decoder.SetExpectedSize(100);
                    decoder.Decode(29, false);
                } else {
                    MemoryByteSource in(TextBlockAsking(c.mib));
                    PpmdModel model;
                    int32_t escape = 2;
                    LimitAddressSpace(48u << 20);
                    model.StartBlock(in, escape);
                }
                exit(0);  // reached only if the heap was had after all
            },
            ::testing::ExitedWithCode(8), "Not enough memory");
    }
}

TEST(PpmdMemory, AHeapWithinTheLimitIsHad) {
    // The same limit leaves room for a small heap: the check above fails for
    // the size, not for the limit itself.
    EXPECT_EXIT(
        {
            MemoryByteSource in(TextBlockAsking(8));
            PpmdModel model;
            int32_t escape = 2;
            LimitAddressSpace(48u << 20);
            bool ok = model.StartBlock(in, escape);
            exit(ok && model.HeapMiB() == 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

#else

TEST(PpmdMemory, AHeapThatCannotBeHadIsTheMemoryError) {
    GTEST_SKIP() << "needs an address-space limit (POSIX build without the address sanitizer)";
}

#endif

}  // namespace
