// The translation catalog: a block of text stored in the executable file
// ahead of the archive. It begins with the line "***messages***" and holds
// entries of the form  12345678="translated text"  where the key is the
// CRC-32 of a kind prefix, a context and the English text.
#pragma once
#include <cstddef>
#include <cstdint>

// Where a catalog is searched for: the module's own file in the module, a
// memory block in tests and the fuzz target.
class CatalogSource {
public:
    virtual ~CatalogSource() {}
    virtual int64_t Tell() = 0;
    virtual bool Seek(int64_t position) = 0;
    // Bytes read (0 at the end), or -1 on failure.
    virtual int32_t Read(void* buffer, int32_t size) = 0;
};

// A CatalogSource over bytes in memory.
class MemoryCatalogSource : public CatalogSource {
public:
    MemoryCatalogSource(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
    int64_t Tell() override { return static_cast<int64_t>(pos_); }
    bool Seek(int64_t position) override;
    int32_t Read(void* buffer, int32_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

enum class TextKind : int {
    Message = 0,  // string-table messages, prefix "s"
    Dialog = 1    // dialog titles, control texts, sizes, direction; prefix "$"
};

constexpr int32_t kCatalogMaxSize = 65536;

class MessageCatalog {
public:
    MessageCatalog() {}
    ~MessageCatalog();
    MessageCatalog(const MessageCatalog&) = delete;
    MessageCatalog& operator=(const MessageCatalog&) = delete;

    // Searches the source for the catalog (it must stand before the archive)
    // and loads it; `rtlResource` tells that the module carries the dialog
    // resource "RTL". Without a catalog every text stays English. Returns
    // whether a catalog was loaded.
    bool Load(CatalogSource& source, bool rtlResource);
    void Clear();

    // Translates `text` into `out` (outSize bytes, the terminator included;
    // longer translations are cut). `out` may be `text` itself.
    void Translate(const char* text, TextKind kind, const char* context, char* out, size_t outSize) const;

    bool Loaded() const { return text_ != nullptr; }
    bool Rtl() const { return rtl_; }
    const char* Text() const { return text_; }
    int32_t Size() const { return size_; }

private:
    char* text_ = nullptr;
    int32_t size_ = 0;
    bool rtl_ = false;
};

// Key of a text: "%08x" of the CRC-32 of prefix, context and text. `key`
// holds 9 bytes.
void CatalogKey(TextKind kind, const char* context, const char* text, char* key);

// Turns the stored catalog escapes into characters and every CR or LF into a
// form feed (the line separator), in place; stops at a zero byte within
// `size`. Returns the new length; the text is zero-terminated.
int32_t UnescapeCatalog(char* text, int32_t size);

// Width and height factors in percent from a size entry ("120*110"); both
// 100 when the text has no '*'. A missing or zero number keeps its axis at
// 100; larger numbers are limited to 1000 percent.
void ParseSizeFactors(const char* translation, int32_t* widthPercent, int32_t* heightPercent);

struct LayoutRect {
    int32_t left, top, right, bottom;
};

// Resizing a dialog by the size factors. `window` and `client` are the
// dialog's window and client rectangles before resizing.
struct DialogScaler {
    int32_t widthPercent = 100, heightPercent = 100;
    int32_t frameWidth = 0, frameHeight = 0;
    LayoutRect window{};

    void Begin(const LayoutRect& windowRect, const LayoutRect& clientRect, int32_t widthPct, int32_t heightPct);
    bool Resizes() const { return widthPercent != 100 || heightPercent != 100; }
    // New outer size of the dialog.
    void DialogSize(const LayoutRect& clientRect, int32_t* width, int32_t* height) const;
    // Called once before the children are placed, with the system's dialog
    // frame height.
    void SetDialogFrame(int32_t dialogFrameHeight) { frameHeight -= dialogFrameHeight; }
    // Position and size of a child whose screen rectangle is `child`.
    void ChildPlacement(const LayoutRect& child, int32_t* x, int32_t* y, int32_t* width, int32_t* height) const;
};
