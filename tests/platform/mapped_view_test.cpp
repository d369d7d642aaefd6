// File views: the bytes at any offset, and a page that cannot be read (the
// file shortened under the view) reported by the guard instead of ending the
// process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/mapped_view.h"
#include "platform_util.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

struct Sum {
    const uint8_t* data;
    size_t size;
    uint64_t total;
};

void AddUp(void* context) {
    Sum* s = static_cast<Sum*>(context);
    for (size_t i = 0; i < s->size; i++) s->total += s->data[i];
}

TEST(MappedView, BytesAtUnalignedOffsetsAndAFaultAfterTheFileShrinks) {
    ScratchDir dir;
    const std::string path = dir.Join("v");
    const std::vector<uint8_t> data = Pattern(3 * 65536 + 100);
    {
        FileHandle f;
        ASSERT_TRUE(f.CreateForWrite(path.c_str(), nullptr));
        f.Write(data.data(), uint32_t(data.size()));
        ASSERT_TRUE(f.Close());
    }
    FileHandle f;
    ASSERT_TRUE(f.OpenExisting(path.c_str(), nullptr, true));
    MappedView view;
    if (!view.Map(f.Handle(), 1, 1)) GTEST_SKIP() << "no file views on this system";
    for (size_t offset : {size_t(0), size_t(1), size_t(4095), size_t(4097), size_t(65536 * 2 + 3)}) {
        SCOPED_TRACE(offset);
        const size_t length = data.size() - offset;
        ASSERT_TRUE(view.Map(f.Handle(), int64_t(offset), length));
        EXPECT_EQ(memcmp(view.Data(), data.data() + offset, length), 0);
    }
    EXPECT_FALSE(view.Map(f.Handle(), 0, 0));
    EXPECT_EQ(view.Data(), nullptr);

    ASSERT_TRUE(view.Map(f.Handle(), 0, data.size()));
    f.SeekTo(65536);
    ASSERT_TRUE(f.CutAtPosition());
    Sum head = {view.Data(), 65536, 0};
    EXPECT_TRUE(ReadViewGuarded(AddUp, &head));
    uint64_t expected = 0;
    for (size_t i = 0; i < 65536; i++) expected += data[i];
    EXPECT_EQ(head.total, expected);
    // The pages past the new end are gone: the guard reports it, and again
    // on a second try (the handler is set up anew each time).
    for (int attempt = 0; attempt < 2; attempt++) {
        Sum tail = {view.Data() + 2 * 65536, 65536, 0};
        EXPECT_FALSE(ReadViewGuarded(AddUp, &tail));
    }
    view.Unmap();
    EXPECT_EQ(view.Data(), nullptr);
}

}  // namespace
