#pragma once

class VFSystemUtilities {
public:
    // The system version with its bug-fix digit cleared (0x1040 for any
    // 10.4.x), or -1 when the version cannot be read.
    static long systemMajorVersion();
};
