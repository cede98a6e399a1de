/*
 * Reads the system version as hexadecimal digits and rounds it down to its release, so 0x1039
 * becomes 0x1030.
 */
#include "VASystemUtilities.h"

#include "Gestalt.h"

unsigned long VASystemUtilities::systemFullVersion()
{
    const auto version = Gestalt::systemVersion();
    return version ? *version : static_cast<unsigned long>(-1);
}

int VASystemUtilities::systemMajorVersion()
{
    const unsigned long full = systemFullVersion();
    // Tested before the mask, which would turn the failure value into 0xFFF0, a version newer than
    // 10.4.
    if (full == static_cast<unsigned long>(-1))
        return -1;
    return static_cast<int>(full & 0xFFF0);
}
