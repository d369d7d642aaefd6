#include "archive_test_util.h"

#include <cstdlib>
#include <cstring>

namespace {
std::vector<std::string> gLines;
void CaptureLine(const char* text) { gLines.push_back(text ? text : "<no text>"); }
}  // namespace

LogCapture::LogCapture() : previous(SetErrorLineSink(CaptureLine)) {
    gLines.clear();
    ResetErrorState();
}
LogCapture::~LogCapture() { SetErrorLineSink(previous); }
const std::vector<std::string>& LogCapture::Lines() const { return gLines; }
std::string LogCapture::Joined() const {
    std::string s;
    for (auto& l : gLines) s += l + "\n";
    return s;
}

ScriptedUi::ScriptedUi() : previous(SetUi(this)) {}
ScriptedUi::~ScriptedUi() { SetUi(previous); }
bool ScriptedUi::AskPassword(const char*, char* out) {
    passwordAsks++;
    strncpy(out, password.c_str(), kPasswordSize - 1);
    out[kPasswordSize - 1] = 0;
    return !password.empty();
}
bool ScriptedUi::AskNextVolume(char* name) {
    volumesAsked.push_back(name);
    if (volumeAnswers.empty()) return false;
    std::string answer = volumeAnswers.front();
    volumeAnswers.erase(volumeAnswers.begin());
    strncpy(name, answer.c_str(), kReplaceNameSize - 1);
    name[kReplaceNameSize - 1] = 0;
    return true;
}
void ScriptedUi::OnArchiveLine(const char* text) { archiveLines.push_back(text); }

// --- JSON -------------------------------------------------------------------
const Json& Json::operator[](const std::string& key) const {
    static const Json null;
    for (auto& f : fields)
        if (f.first == key) return f.second;
    return null;
}
bool Json::Has(const std::string& key) const {
    for (auto& f : fields)
        if (f.first == key) return true;
    return false;
}

namespace {
struct Parser {
    const std::string& s;
    size_t p = 0;
    void Ws() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\n' || s[p] == '\r' || s[p] == '\t')) p++;
    }
    static void PutUtf8(std::string& out, uint32_t c) {
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    std::string Str() {
        std::string out;
        p++;  // opening quote
        while (p < s.size() && s[p] != '"') {
            char c = s[p++];
            if (c != '\\') {
                out += c;
                continue;
            }
            char e = s[p++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                uint32_t c1 = (uint32_t)strtoul(s.substr(p, 4).c_str(), nullptr, 16);
                p += 4;
                if (c1 >= 0xD800 && c1 < 0xDC00 && s.compare(p, 2, "\\u") == 0) {
                    uint32_t c2 = (uint32_t)strtoul(s.substr(p + 2, 4).c_str(), nullptr, 16);
                    p += 6;
                    c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                }
                PutUtf8(out, c1);
                break;
            }
            default: out += e; break;
            }
        }
        p++;  // closing quote
        return out;
    }
    Json Value() {
        Ws();
        Json v;
        char c = s[p];
        if (c == '{') {
            v.kind = Json::Object;
            p++;
            Ws();
            if (s[p] == '}') {
                p++;
                return v;
            }
            for (;;) {
                Ws();
                std::string key = Str();
                Ws();
                p++;  // ':'
                v.fields.emplace_back(key, Value());
                Ws();
                if (s[p++] == '}') break;
            }
        } else if (c == '[') {
            v.kind = Json::Array;
            p++;
            Ws();
            if (s[p] == ']') {
                p++;
                return v;
            }
            for (;;) {
                v.items.push_back(Value());
                Ws();
                if (s[p++] == ']') break;
            }
        } else if (c == '"') {
            v.kind = Json::String;
            v.text = Str();
        } else if (s.compare(p, 4, "null") == 0) {
            p += 4;
        } else if (s.compare(p, 4, "true") == 0) {
            v.kind = Json::Bool;
            v.boolean = true;
            p += 4;
        } else if (s.compare(p, 5, "false") == 0) {
            v.kind = Json::Bool;
            p += 5;
        } else {
            v.kind = Json::Number;
            size_t start = p;
            while (p < s.size() && strchr("+-0123456789.eE", s[p])) p++;
            v.text = s.substr(start, p - start);
            v.number = strtod(v.text.c_str(), nullptr);
        }
        return v;
    }
};
}  // namespace

Json ParseJson(const std::string& text) {
    Parser parser{text};
    return parser.Value();
}

std::u16string Utf8ToUtf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint8_t c = (uint8_t)s[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else { cp = c & 0x07; extra = 3; }
        for (int k = 1; k <= extra && i + k < s.size(); k++) cp = (cp << 6) | ((uint8_t)s[i + k] & 0x3F);
        i += 1 + extra;
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            out += (char16_t)(0xD800 + (cp >> 10));
            out += (char16_t)(0xDC00 + (cp & 0x3FF));
        } else {
            out += (char16_t)cp;
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            i++;
        }
        Parser::PutUtf8(out, c);
    }
    return out;
}
