#pragma once
// Attribute conversion between the host systems that made archive entries.

#include <cstdint>

namespace ZipCompatibility {

enum ZipPlatforms {
    zcDosFat = 0,
    zcAmiga = 1,
    zcVaxVms = 2,
    zcUnix = 3,
    zcVmCms = 4,
    zcAtari = 5,
    zcOs2Hpfs = 6,
    zcMacintosh = 7,
    zcZsystem = 8,
    zcCpm = 9,
    zcNtfs = 10,
};

bool IsPlatformSupported(int system);
// Throws cause 117 when either system has no converter.
uint32_t ConvertToSystem(uint32_t attributes, int fromSystem, int toSystem);

uint32_t AttrDos(uint32_t attributes, bool fromSystem);
uint32_t AttrUnix(uint32_t attributes, bool fromSystem);
uint32_t AttrMac(uint32_t attributes, bool fromSystem);

}  // namespace ZipCompatibility
