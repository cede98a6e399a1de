#pragma once
// HFS+ keeps names decomposed (a form of Unicode NFD, with a few ranges
// left as they are); every other tool here writes them precomposed (NFC).
// Names read from a volume are recomposed, the same ranges untouched, so
// that "Résumé" matches the name typed or extracted elsewhere.

#include <cstddef>
#include <string>

namespace diskimage {

// A catalog name (UTF-16BE, `units` code units) as precomposed UTF-8.
// False when the UTF-16 is damaged; `out` then holds a readable stand-in
// with U+FFFD for the damage.
bool hfsNameToUtf8(const unsigned char* utf16be, std::size_t units, std::string& out);

}  // namespace diskimage
