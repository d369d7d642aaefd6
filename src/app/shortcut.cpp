#include "app/shortcut.h"

#include <cstring>

#include "common/memory.h"
#include "platform/charset.h"
#include "platform/paths.h"

namespace {

void CopyPart(char* out, size_t outSize, const char* from, size_t length) {
    if (length >= outSize)
        length = outSize - 1;
    std::memcpy(out, from, length);
    out[length] = 0;
}

// Appends text and, when it does not end with one, a '\'. False when the
// result does not fit.
bool AppendFolder(char* path, size_t size, const char* text) {
    size_t used = StrLen(path);
    size_t length = StrLen(text);
    bool separator = length == 0 || !IsPathSeparator(static_cast<uint8_t>(*PointToLastChar(text)));
    if (used + length + (separator ? 1 : 0) + 1 > size)
        return false;
    StrAppend(path, text);
    if (separator)
        StrAppend(path, "\\");
    return true;
}

}  // namespace

int ShortcutLocationOf(const char* field1) {
    switch (UpperAnsiChar(static_cast<uint8_t>(field1[0]))) {
    case 'P': return kLocationPrograms;
    case 'S': return kLocationStartMenu;
    case 'T': return kLocationStartup;
    default: return kLocationDesktop;
    }
}

void SplitShortcutTarget(const char* field2, const NameLookup& names, char* target, char* arguments) {
    arguments[0] = 0;
    if (field2[0] == '"') {
        const char* start = field2 + 1;
        // The first character is never the closing quote.
        const char* p = *start ? NextChar(start) : start;
        while (*p && *p != '"')
            p = NextChar(p);
        CopyPart(target, kScriptTextSize, start, static_cast<size_t>(p - start));
        if (*p == '"')
            StrCopyBounded(arguments, p + 1, kScriptTextSize);
        return;
    }
    StrCopyBounded(target, field2, kScriptTextSize);
    if (names.Exists(field2))
        return;
    // The longest prefix before a blank or '/' that names something.
    const char* split = nullptr;
    const char* argumentStart = nullptr;
    char prefix[kScriptTextSize];
    for (const char* p = field2; *p; p = NextChar(p)) {
        if (*p != ' ' && *p != '/')
            continue;
        // The system finds "name " as "name": a prefix ending in a blank is
        // the one before that blank, already tested.
        if (p > field2 && p[-1] == ' ')
            continue;
        CopyPart(prefix, sizeof(prefix), field2, static_cast<size_t>(p - field2));
        if (!names.Exists(prefix))
            continue;
        split = p;
        if (*p == '/') {
            argumentStart = p;
        } else {
            argumentStart = p + 1;
            while (*argumentStart == ' ')
                ++argumentStart;
        }
    }
    if (split) {
        CopyPart(target, kScriptTextSize, field2, static_cast<size_t>(split - field2));
        StrCopyBounded(arguments, argumentStart, kScriptTextSize);
    }
}

bool PlanShortcut(char (*fields)[kScriptTextSize], const char* locationPath, const NameLookup& names,
                  ShortcutPlan& plan) {
    char target[kScriptTextSize];
    SplitShortcutTarget(fields[1], names, target, plan.arguments);
    plan.description = fields[3][0] ? fields[3] : nullptr;
    plan.icon = fields[5][0] ? fields[5] : nullptr;
    plan.folder[0] = 0;
    plan.file[0] = 0;
    plan.fullTarget[0] = 0;
    if (target[0] == 0 || locationPath[0] == 0)
        return false;
    names.FullPath(target, plan.fullTarget);

    if (!AppendFolder(plan.folder, sizeof(plan.folder), locationPath))
        return false;
    if (fields[2][0] && !AppendFolder(plan.folder, sizeof(plan.folder), fields[2]))
        return false;

    // Without a name of its own the link is named after the target as it is
    // written in the line (without the arguments).
    const char* name = fields[4][0] ? fields[4] : PointToName(target);
    if (name[0] == 0)
        return false;
    size_t needed = StrLen(plan.folder) + StrLen(name) + 4 + 1;
    if (needed > sizeof(plan.file))
        return false;
    StrCopy(plan.file, plan.folder);
    StrAppend(plan.file, name);
    if (!CompareExtension(plan.file, "lnk"))
        StrAppend(plan.file, ".lnk");
    return true;
}
