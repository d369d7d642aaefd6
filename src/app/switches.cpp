/*
 * Reads the -d and -pf switches from the command-line tail, and a password from the first line of
 * a file. ParseRunSwitches walks the tail while tracking double quotes. At each opening '-' or '/'
 * it tries every known name through MatchName and copies the value with TakeValue, then resumes
 * after the value. ReadPasswordFile reads the file once, keeps its first line through FirstLine
 * and wipes its buffer.
 */
#include "app/switches.h"

#include <cstring>

#include "crypto/secure_zero.h"
#include "platform/file.h"

namespace {

char Lower(char c) {
    // Only ASCII letters are lowered, and the names compared against are lower case.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The switch `name` at `p` ('-' or '/' already checked): its letters, then
// a blank. Returns the position after the name, or null.
const char* MatchName(const char* p, const char* name) {
    for (; *name; ++p, ++name)
        if (Lower(*p) != *name)
            return nullptr;
    // A blank must follow the name: "-D x" matches "d", but "-dx" and a bare "-d" at the end of
    // the tail do not.
    return *p == ' ' ? p : nullptr;
}

// The value after the blanks at p into out; returns the position after it,
// or null when there is none.
const char* TakeValue(const char* p, char* out, size_t outSize) {
    while (*p == ' ')
        ++p;
    const char* start = p;
    const char* end;
    if (*p == '"') {
        start = ++p;
        end = std::strchr(p, '"');
        // An unclosed quote makes the value run to the end of the tail.
        if (!end)
            end = p + std::strlen(p);
        p = *end ? end + 1 : end;
    } else {
        end = p;
        while (*end && *end != ' ')
            ++end;
        p = end;
    }
    size_t n = static_cast<size_t>(end - start);
    // An empty value, as in `-d ""`, yields null, so the switch is not taken and its slot stays
    // open for a later one.
    if (n == 0)
        return nullptr;
    if (n > outSize - 1)
        n = outSize - 1;
    std::memcpy(out, start, n);
    out[n] = 0;
    return p;
}

}  // namespace

void ParseRunSwitches(const char* tail, RunSwitches* switches) {
    switches->destination[0] = 0;
    switches->passwordFile[0] = 0;
    bool quoted = false;
    for (const char* p = tail; *p;) {
        if (*p == '"') {
            quoted = !quoted;
            ++p;
            continue;
        }
        // A switch only opens a word, so the '-' in "a-d" is ordinary text.
        bool opener = !quoted && (*p == '-' || *p == '/') && (p == tail || p[-1] == ' ');
        if (opener) {
            struct Switch {
                const char* name;
                char* value;
                size_t size;
            } known[] = {{"d", switches->destination, sizeof(switches->destination)},
                         {"pf", switches->passwordFile, sizeof(switches->passwordFile)}};
            const char* next = nullptr;
            for (const Switch& s : known) {
                const char* after = MatchName(p + 1, s.name);
                // `!s.value[0]` keeps the first switch of each kind; a repeat is stepped over one
                // character at a time.
                if (after && !s.value[0] && (next = TakeValue(after, s.value, s.size)) != nullptr)
                    break;
            }
            if (next) {
                p = next;
                continue;
            }
        }
        ++p;
    }
}

void FirstLine(const char* text, size_t length, char* out, size_t outSize) {
    size_t start = 0;
    if (length >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF)
        start = 3;
    size_t n = 0;
    for (size_t i = start; i < length && text[i] != '\r' && text[i] != '\n' && text[i] != 0; ++i)
        if (n + 1 < outSize)
            out[n++] = text[i];
    out[n] = 0;
}

bool ReadPasswordFile(const char* path, char* password, size_t size) {
    password[0] = 0;
    FileHandle file;
    if (!file.OpenExisting(path, nullptr))
        return false;
    char text[1024];
    // There is only one read of at most 1024 bytes. A read of 0 bytes still returns true, with an
    // empty password.
    int32_t got = file.ReadOnce(text, sizeof(text));
    file.Close();
    if (got < 0) {
        // Both paths wipe the buffer, so no bytes of the password stay on the stack.
        SecureZero(text, sizeof(text));
        return false;
    }
    FirstLine(text, static_cast<size_t>(got), password, size);
    SecureZero(text, sizeof(text));
    return true;
}
