// The built-in text table of the interface, in table order.
#pragma once

#include <cstddef>

struct LanguageEntry {
    const char* key;      // upper-case identifier
    const char* texts[2]; // UTF-8 texts: [0] Chinese, [1] English
};

const LanguageEntry* languageTableEntries();
std::size_t languageTableSize();
// The text of `key` at `index` (0 Chinese, 1 English), or nullptr for an unknown key.
const char* languageTableText(const char* key, int index);
