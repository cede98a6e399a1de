/*
 * Converts attributes by way of the DOS bits: the source system's converter turns them into DOS
 * form, then the target's turns that into its own. The bool tells a converter which of the two
 * directions is wanted.
 */
#include "ZipCompatibility.h"

#include "ZipException.h"

namespace ZipCompatibility {

namespace {

typedef uint32_t (*Converter)(uint32_t, bool);

// Indexed by platform number; null marks a system without a converter.
const Converter converters[11] = {
    AttrDos, nullptr, nullptr, AttrUnix, nullptr, nullptr, AttrDos, AttrMac, nullptr, nullptr, AttrDos,
};

enum : uint32_t { dosReadOnly = 0x01, dosHidden = 0x02, dosDirectory = 0x10, dosArchive = 0x20 };

}  // namespace

bool IsPlatformSupported(int system)
{
    return system >= 0 && system <= 10 && converters[system] != nullptr;
}

uint32_t ConvertToSystem(uint32_t attributes, int fromSystem, int toSystem)
{
    // Numbers outside 0 to 10 pass through unchanged, while one within the range but without a
    // converter throws.
    if (fromSystem == toSystem || fromSystem < 0 || toSystem < 0 || fromSystem > 10 || toSystem > 10)
        return attributes;
    Converter from = converters[fromSystem];
    Converter to = converters[toSystem];
    if (!from || !to)
        CZipException::Throw(CZipException::platfNotSupp);
    return to(from(attributes, true), false);
}

uint32_t AttrDos(uint32_t attributes, bool)
{
    return attributes;
}

uint32_t AttrMac(uint32_t attributes, bool)
{
    return attributes & (dosReadOnly | dosDirectory);
}

uint32_t AttrUnix(uint32_t attributes, bool fromSystem)
{
    // The Unix mode stands in the upper 16 bits: 0x81A40000 (a regular file, 0644) gives 0x20,
    // archive only.
    if (fromSystem) {
        uint32_t dos = 0;
        if (attributes & 0x40000000u)
            dos |= dosDirectory;
        if (!(attributes & 0x00400000u))
            dos |= dosArchive;
        if (!(attributes & 0x00800000u))
            dos |= dosReadOnly;
        if (!(attributes & 0x01000000u))
            dos |= dosHidden;
        return dos;
    }
    // The other way, 0x20 gives permissions 0664 and so 0x81B40000.
    uint32_t permissions = 0;
    if (!(attributes & dosHidden))
        permissions |= 0444;
    if (!(attributes & dosReadOnly))
        permissions |= 0220;
    if (attributes & dosDirectory)
        return 0x40000000u | dosDirectory | (permissions << 16);
    return 0x80000000u | (permissions << 16);
}

}  // namespace ZipCompatibility
