/*
 * Clears the lowest four bits of the version Gestalt reports: 0x1049 gives 0x1040.
 */
#include "VFSystemUtilities.h"

#include "Gestalt.h"

long VFSystemUtilities::systemMajorVersion()
{
    const auto version = Gestalt::systemVersion();
    if (!version)
        return -1;
    return long(*version & ~0xFUL);
}
