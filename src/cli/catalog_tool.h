// Translation catalogs as authors write them: the template of every text of
// the module (taken from the module's own string table and dialogs, so that
// it always matches the module it is made from), and the preparation of a
// catalog for a self-extractor (UTF-8 converted to the people's ANSI code
// page, or refused).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/pe_resources.h"

constexpr uint32_t kDefaultCodePage = 1252;

// One translatable text of the module.
struct ModuleText {
    bool dialog = false;       // a dialog text (else a string-table message)
    std::string context;       // the dialog's name; empty for messages
    int id = 0;                // the message number (messages only)
    std::u16string english;
    std::string note;          // what the text is, for the translator
};

// The module's texts in the order the template lists them: the messages by
// number, then per dialog its size entry, title and control texts, then the
// text direction. Texts met twice in one context are listed once.
bool CollectModuleTexts(const ResourceTable& table, std::vector<ModuleText>& texts, std::string& error);

// The catalog template (UTF-8): the marker line, a few comment lines, and
// one entry per text; keys are made from the English texts in codePage.
bool CatalogTemplate(const std::vector<ModuleText>& texts, uint32_t codePage, std::string& out, std::string& error);

// Makes a catalog ready to follow the module. A catalog in plain ASCII, or
// one that is not UTF-8 (taken to be in the people's code page already), is
// kept as it is, unless codePage is given: then it must be UTF-8 (a leading
// byte-order mark is dropped) and is converted, one character at a time; a
// character the code page has no place for is refused with its line. A
// UTF-8 catalog without codePage is refused.
bool PrepareCatalog(std::vector<uint8_t>& catalog, uint32_t codePage, std::string& error);

// Whether the bytes are valid UTF-8 with at least one character above 0x7F.
bool IsUtf8Text(const std::vector<uint8_t>& bytes);
