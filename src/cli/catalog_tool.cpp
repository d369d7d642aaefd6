/*
 * Turns a module's resources into a translation catalog template and readies author catalogs for a
 * self-extractor. CollectModuleTexts reads the string-table blocks and the text-named dialog
 * templates of a ResourceTable into ModuleText records. CatalogTemplate writes those records as
 * UTF-8 entries, each keyed by CatalogKey over the English text's bytes in the target code page.
 * PrepareCatalog strips a byte-order mark and converts a UTF-8 catalog to that code page one
 * character at a time. The helpers read little-endian fields, walk dialog templates, encode UTF-16
 * as UTF-8 and measure UTF-8 sequences.
 */
#include "cli/catalog_tool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "cli/host.h"
#include "ui/catalog.h"

namespace {

const char kMarkerLine[] = "***messages***";

// Little-endian reads with no bounds check: callers must first make sure the bytes at and after at
// exist.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) | (uint32_t(b[at + 3]) << 24);
}

// A zero-terminated UTF-16 field of a dialog template, or a number
// (0xFFFF and the number: no text). False when it runs past the end.
bool ReadTemplateString(const std::vector<uint8_t>& d, size_t& at, std::u16string* text) {
    // A leading 0xFFFF is the ordinal form: 0xFFFF plus a 16-bit number, 4 bytes in all. It yields
    // an empty text and fails only when those 4 bytes run past the end.
    if (at + 2 > d.size()) return false;
    if (Get16(d, at) == 0xFFFF) {
        at += 4;
        if (text) text->clear();
        return at <= d.size();
    }
    std::u16string s;
    for (;;) {
        // Every unit is bounds-checked before it is read, so a string with no terminating zero
        // makes the whole read fail.
        if (at + 2 > d.size()) return false;
        const char16_t c = char16_t(Get16(d, at));
        at += 2;
        if (c == 0) break;
        s.push_back(c);
    }
    if (text) *text = s;
    return true;
}

// The title and the control texts of a dialog template (both layouts).
bool DialogTexts(const std::vector<uint8_t>& d, std::u16string& title, std::vector<std::u16string>& controls) {
    controls.clear();
    if (d.size() < 18) return false;
    // The extended layout begins with version 1 and 0xFFFF. It has the style at offset 12, the
    // item count at 16 and a 26-byte fixed header. The classic layout has the style at 0, the
    // count at 8 and an 18-byte header.
    const bool extended = Get16(d, 0) == 1 && Get16(d, 2) == 0xFFFF;
    size_t at;
    uint32_t style;
    size_t count;
    if (extended) {
        if (d.size() < 26) return false;
        style = Get32(d, 12);
        count = Get16(d, 16);
        at = 26;
    } else {
        style = Get32(d, 0);
        count = Get16(d, 8);
        at = 18;
    }
    // The menu and the window class come first and are skipped; the third field is the title.
    if (!ReadTemplateString(d, at, nullptr) || !ReadTemplateString(d, at, nullptr) ||
        !ReadTemplateString(d, at, &title))
        return false;
    const uint32_t kSetFont = 0x40, kShellFont = 0x48;
    // With the font style bit set, a point size and a face name follow the title. In the extended
    // layout the size also carries weight, italic and character set, 6 bytes instead of 2.
    if (style & kSetFont || (style & kShellFont) == kShellFont) {
        at += extended ? 6 : 2;  // point size (and weight, italic, character set)
        if (!ReadTemplateString(d, at, nullptr)) return false;
    }
    for (size_t i = 0; i < count; i++) {
        // Each control item starts on a 4-byte boundary, for example at = 37 rounds up to 40.
        at = (at + 3) & ~size_t(3);
        at += extended ? 24 : 18;  // help id, styles, position, size, id
        std::u16string text;
        // Each control has a class and then its text, followed by a 16-bit count of creation-data
        // bytes that are skipped unread.
        if (!ReadTemplateString(d, at, nullptr) || !ReadTemplateString(d, at, &text) || at + 2 > d.size())
            return false;
        const size_t extra = Get16(d, at);
        at += 2 + extra;
        controls.push_back(text);
    }
    return at <= d.size() + 3;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one is combined into one code point. For example,
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is then encoded as 4
        // bytes. A lone surrogate is encoded as a 3-byte sequence.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Length of the UTF-8 sequence at p (1 to 4), or 0 when it is malformed.
size_t Utf8Length(const uint8_t* p, size_t left) {
    const uint8_t c = p[0];
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return 0;
    if (n > left) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms and surrogates are refused. For example, C0 80 decodes to 0, which is below
    // the 2-byte minimum of 0x80, so the result is 0.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// Each character is converted separately, so a single character the code page lacks makes the
// whole text fail. A surrogate left alone by ToUtf8 fails too, because Utf8Length returns 0 for
// it.
bool ToCodePage(const std::u16string& text, uint32_t codePage, std::string& out) {
    CodePageConverter converter(codePage);
    if (!converter.Ok()) return false;
    const std::string utf8 = ToUtf8(text);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
    out.clear();
    for (size_t i = 0; i < utf8.size();) {
        const size_t n = Utf8Length(p + i, utf8.size() - i);
        std::string one;
        if (n == 0 || !converter.Convert(p + i, n, one)) return false;
        out += one;
        i += n;
    }
    return true;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// An empty or pure-ASCII input gives false; any malformed sequence also gives false.
bool IsUtf8Text(const std::vector<uint8_t>& bytes) {
    bool wide = false;
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8Length(&bytes[i], bytes.size() - i);
        if (n == 0) return false;
        if (n > 1) wide = true;
        i += n;
    }
    return wide;
}

bool CollectModuleTexts(const ResourceTable& table, std::vector<ModuleText>& texts, std::string& error) {
    texts.clear();
    // Messages: string block n holds the ids (n - 1) * 16 to n * 16 - 1, each
    // a length and that many UTF-16 units.
    std::map<int, std::u16string> messages;
    // Text-named blocks and block 0 are skipped, since the id formula would give block 0 the ids
    // -16 to -1.
    for (const Resource* block : table.OfType(ResourceId::Number(kResString))) {
        if (block->name.IsText() || block->name.number == 0) continue;
        const std::vector<uint8_t>& d = block->data;
        size_t at = 0;
        for (int i = 0; i < 16 && at + 2 <= d.size(); i++) {
            const size_t length = Get16(d, at);
            at += 2;
            // The length counts UTF-16 units, so the block must still hold length * 2 bytes.
            if (at + length * 2 > d.size()) {
                error = "string block " + std::to_string(block->name.number) + " of the module is damaged";
                return false;
            }
            std::u16string s;
            for (size_t k = 0; k < length; k++) s.push_back(char16_t(Get16(d, at + k * 2)));
            at += length * 2;
            // Empty strings are left out. The map keeps the messages ordered by id whatever the
            // order of the blocks.
            if (!s.empty()) messages.emplace((block->name.number - 1) * 16 + i, s);
        }
    }
    for (const auto& m : messages) {
        ModuleText t;
        t.id = m.first;
        t.english = m.second;
        t.note = "message " + std::to_string(m.first);
        texts.push_back(t);
    }
    for (const Resource* dialog : table.OfType(ResourceId::Number(kResDialog))) {
        // Only dialogs named by text are collected; numbered dialogs are passed over.
        if (!dialog->name.IsText()) continue;
        const std::string name = dialog->name.Describe();
        std::u16string title;
        std::vector<std::u16string> controls;
        if (!DialogTexts(dialog->data, title, controls)) {
            error = "dialog " + name + " of the module is damaged";
            return false;
        }
        // The seen set is per dialog, so the same text in two dialogs is listed once in each.
        std::set<std::u16string> seen;
        auto add = [&](const std::u16string& english, const std::string& note) {
            if (!seen.insert(english).second) return;
            ModuleText t;
            t.dialog = true;
            t.context = name;
            t.english = english;
            t.note = note;
            texts.push_back(t);
        };
        // The size entry always comes first with an empty English text. Its u"" in the seen set
        // also keeps any empty control text out.
        add(u"", "dialog " + name + ": size in percent, width*height (100*100 keeps it)");
        if (!title.empty()) add(title, "dialog " + name + ": title");
        for (const std::u16string& c : controls)
            if (!c.empty()) add(c, "dialog " + name);
    }
    // The direction entry is always the last text, after every dialog.
    ModuleText direction;
    direction.dialog = true;
    direction.context = "LTR";
    direction.english = u"LTR";
    direction.note = "text direction: RTL lays every window out from right to left";
    texts.push_back(direction);
    return true;
}

bool CatalogTemplate(const std::vector<ModuleText>& texts, uint32_t codePage, std::string& out, std::string& error) {
    out = std::string(kMarkerLine) + "\n";
    out +=
        "; Translation catalog of the self-extracting module. Each entry is\n"
        ";   KEY=\"text\"\n"
        "; Translate the text between the double quotes and keep the key. In a text,\n"
        "; \\n is a line break, \\t a tab, \\\" a double quote and \\\\ a backslash; %s and\n"
        "; %d stand for a name or a number and must stay. Lines that are not entries,\n"
        "; like this one, are ignored; an entry left out keeps the English text.\n"
        "; Save the file as UTF-8 and give it to vok sfx --catalog FILE --codepage N\n"
        "; with N the ANSI code page of the people the installer is for.\n";
    std::string lastNote;
    for (const ModuleText& t : texts) {
        std::string english;
        // Keys are computed on the English text's bytes in the code page, so a text with no form
        // there stops the whole template.
        if (!ToCodePage(t.english, codePage, english)) {
            error = "the text \"" + ToUtf8(t.english) + "\" has no form in code page " + std::to_string(codePage);
            return false;
        }
        char key[9];
        if (t.dialog) {
            CatalogKey(TextKind::Dialog, t.context.c_str(), english.c_str(), key);
        } else {
            CatalogKey(TextKind::Message, nullptr, english.c_str(), key);
        }
        // A comment line is written whenever the note changes, and every message has its own note
        // "message N". A blank line comes only before the first message and before each new dialog
        // group; the direction entry gets one too, since the previous note does not start with
        // "dialog LTR".
        if (t.note != lastNote) {
            if (t.dialog && (lastNote.empty() || lastNote.rfind("dialog " + t.context, 0) != 0)) out += "\n";
            if (!t.dialog && lastNote.empty()) out += "\n";
            out += "; " + t.note + "\n";
            lastNote = t.note;
        }
        // The size entry's English text is empty; the template offers the
        // factors that keep the dialog as it is.
        const std::string shown = t.dialog && t.english.empty() ? "100*100" : ToUtf8(t.english);
        out += std::string(key) + "=\"" + Escape(shown) + "\"\n";
    }
    return true;
}

bool PrepareCatalog(std::vector<uint8_t>& catalog, uint32_t codePage, std::string& error) {
    static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
    // The mark is remembered, so a catalog of a BOM plus plain ASCII still counts as UTF-8 when no
    // code page is given.
    const bool bom = catalog.size() >= 3 && std::equal(kBom, kBom + 3, catalog.begin());
    if (bom) catalog.erase(catalog.begin(), catalog.begin() + 3);
    const bool utf8 = IsUtf8Text(catalog);
    // Without a code page, a catalog that is not UTF-8 is returned unchanged.
    if (codePage == 0) {
        if (utf8 || bom) {
            error = "the catalog is UTF-8 text; name the code page of its readers with --codepage N "
                    "(such as 1251 or 1252) to convert it";
            return false;
        }
    } else if (utf8) {
        CodePageConverter converter(codePage);
        if (!converter.Ok()) {
            error = "code page " + std::to_string(codePage) + " is not known to this system";
            return false;
        }
        std::vector<uint8_t> out;
        size_t line = 1;
        for (size_t i = 0; i < catalog.size();) {
            // IsUtf8Text has already accepted the whole catalog, so n is always 1 to 4 here.
            const size_t n = Utf8Length(&catalog[i], catalog.size() - i);
            // The counter is raised at the newline itself, so a failing character is reported with
            // the number of the line it is on.
            if (catalog[i] == '\n') line++;
            std::string bytes;
            if (!converter.Convert(&catalog[i], n, bytes)) {
                error = "line " + std::to_string(line) + " of the catalog has a character (\"" +
                        std::string(catalog.begin() + i, catalog.begin() + i + n) + "\") that code page " +
                        std::to_string(codePage) + " cannot hold";
                return false;
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
            // The module reads escapes byte by byte: a second byte that is a
            // backslash is doubled so that it stands for itself.
            if (bytes.size() == 2 && bytes[1] == '\\') out.push_back('\\');
            i += n;
        }
        catalog.swap(out);
    } else {
        // IsUtf8Text is false for pure ASCII, so this branch passes an ASCII catalog through
        // unchanged and refuses any other non-UTF-8 bytes.
        bool ascii = true;
        for (uint8_t c : catalog) ascii = ascii && c < 0x80;
        if (!ascii) {
            error = "--codepage converts a UTF-8 catalog, and this one is not UTF-8; leave the option out to "
                    "store it as it is";
            return false;
        }
    }
    return true;
}
