// Protection bits between the engine's own word, Unix modes and MS-DOS attributes.
// The engine's word: owner rights in bits 0-3 (delete, execute, write, read), set when
// denied; bit 4 archived; bits 8-11 group and 12-15 other rights, set when granted.

#include "XadInternal.h"

namespace {

// The word is what the conversions share. unixMode and dos keep the source values for the bits the
// word has no place for, such as file type or hidden, and validity records which of the two were
// given.
struct Protection {
    uint32_t word = 0;
    uint32_t unixMode = 0;
    uint32_t dos = 0;
    uint32_t validity = 0;  // XFIF_UNIX_PROT, XFIF_DOS_PROT
};

// Replaces the read, write and execute rights in the word. Starting from word 0, mode 0754 denies
// the owner nothing, gives the group bits 11 and 9 and others bit 15, so the word becomes 0x8A00.
// The archived bit has no Unix counterpart and stays.
void fromUnix(Protection& p, uint32_t mode)
{
    p.validity |= XFIF_UNIX_PROT;
    p.unixMode = mode;
    uint32_t w = p.word & ~uint32_t(0xEE0E);
    if (!(mode & 0400)) w |= 1u << 3;
    if (!(mode & 0200)) w |= 1u << 0 | 1u << 2;
    if (!(mode & 0100)) w |= 1u << 1;
    if (mode & 040) w |= 1u << 11;
    if (mode & 020) w |= 1u << 8 | 1u << 10;
    if (mode & 010) w |= 1u << 9;
    if (mode & 04) w |= 1u << 15;
    if (mode & 02) w |= 1u << 12 | 1u << 14;
    if (mode & 01) w |= 1u << 13;
    p.word = w;
}

// Read-only denies the owner both write and delete. Attribute 0x20 means changed since the last
// backup, the reverse of the archived bit, so it is inverted: attributes 0x21 on word 0 give 0x05,
// attributes 0 give 0x10.
void fromDos(Protection& p, uint32_t attributes)
{
    p.validity |= XFIF_DOS_PROT;
    p.dos = attributes;
    uint32_t w = p.word & ~uint32_t(0x1D);
    if (attributes & 0x01) w |= 1u << 0 | 1u << 2;
    if (!(attributes & 0x20)) w |= 1u << 4;
    p.word = w;
}

void fromFileInfo(Protection& p, const xadFileInfo* fi)
{
    if (!fi)
        return;
    // Replaces the word as a whole, so rights from earlier tags are lost.
    p.word = fi->protection;
    if (fi->flags & XFIF_DOS_PROT) {
        p.validity |= XFIF_DOS_PROT;
        p.dos = (fi->dosProtect & ~0x10u) | ((fi->flags & XFIF_DIRECTORY) ? 0x10u : 0u);
    }
    if (fi->flags & XFIF_UNIX_PROT) {
        p.validity |= XFIF_UNIX_PROT;
        uint32_t mode = fi->unixProtect;
        // A directory or link type is dropped and taken from the flags instead: 0x41ED without
        // XFIF_DIRECTORY becomes 0x01ED.
        if ((mode & 0xF000) == 0x4000 || (mode & 0xF000) == 0xA000)
            mode &= ~uint32_t(0xF000);
        if (fi->flags & XFIF_DIRECTORY)
            mode |= 0x4000;
        if (fi->flags & XFIF_LINK)
            mode |= 0xA000;
        p.unixMode = mode;
    }
}

// Rebuilds the nine permission bits from the word, so later changes to it show, and takes the
// type, setuid, setgid and sticky bits from unixMode. Word 0x8A00 gives 0x1EC, which is 0754
// again.
uint32_t unixOut(const Protection& p)
{
    const uint32_t w = p.word;
    uint32_t mode = p.unixMode & 0xFE00;
    if (!(w & 1u << 3)) mode |= 0x100;
    if (!(w & 1u << 2)) mode |= 0x80;
    if (!(w & 1u << 1)) mode |= 0x40;
    if (w & 1u << 11) mode |= 0x20;
    if (w & 1u << 10) mode |= 0x10;
    if (w & 1u << 9) mode |= 0x08;
    if (w & 1u << 15) mode |= 0x04;
    if (w & 1u << 14) mode |= 0x02;
    if (w & 1u << 13) mode |= 0x01;
    return mode;
}

uint32_t dosOut(const Protection& p)
{
    uint32_t dos = p.dos & ~uint32_t(0x21);
    if (p.word & 1u << 2) dos |= 0x01;
    if (!(p.word & 1u << 4)) dos |= 0x20;
    return dos;
}

}  // namespace

// Works in two passes: the first applies the inputs in list order, the second writes the results.
// An output tag therefore sees the final state even if it stands before the inputs.
int32_t xadConvertProtectionA(xadLibraryBase*, const TagItem* tags)
{
    Protection p;
    const TagItem* walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        switch (item->ti_Tag) {
        case XTAG_PROT_OWN: p.word = uint32_t(item->ti_Data); break;
        case XTAG_PROT_UNIX: fromUnix(p, uint32_t(item->ti_Data) & 0xFFFF); break;
        case XTAG_PROT_MSDOS: fromDos(p, uint32_t(item->ti_Data) & 0xFF); break;
        case XTAG_PROT_FILE_INFO: fromFileInfo(p, xad::tagPointer<const xadFileInfo>(item)); break;
        default: break;
        }
    }
    int written = 0;
    bool nullOutput = false;
    walk = tags;
    while (const TagItem* item = NextTagItem(&walk)) {
        const uint32_t tag = item->ti_Tag;
        if (tag != XTAG_GET_PROT_OWN && tag != XTAG_GET_PROT_UNIX && tag != XTAG_GET_PROT_MSDOS
            && tag != XTAG_SET_PROT_FILE_INFO)
            continue;
        // The remaining outputs are still written, but the call then reports bad parameters, as it
        // does when there is no output at all.
        if (!item->ti_Data) {
            nullOutput = true;
            continue;
        }
        if (tag == XTAG_SET_PROT_FILE_INFO) {
            auto* fi = xad::tagPointer<xadFileInfo>(item);
            fi->protection = p.word;
            fi->unixProtect = uint16_t(unixOut(p));
            fi->dosProtect = uint8_t(dosOut(p));
            fi->flags |= p.validity;
        } else {
            *xad::tagPointer<uint32_t>(item) = tag == XTAG_GET_PROT_OWN    ? p.word
                                               : tag == XTAG_GET_PROT_UNIX ? unixOut(p)
                                                                           : dosOut(p);
        }
        ++written;
    }
    return written && !nullOutput ? 0 : XERR_BAD_PARAMETERS;
}
