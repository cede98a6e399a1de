#pragma once
// Which system version the framework runs on; classes that behave
// differently below 10.4 ask on every call.

class VASystemUtilities {
public:
    // The version as four hexadecimal digits (0x1039 for 10.3.9); all bits set
    // when the query fails.
    static unsigned long systemFullVersion();
    // The full version with its last digit cleared; -1 when it cannot be read.
    static int systemMajorVersion();
    // The framework's one test for the older code paths. -1 counts as old.
    static bool isBelowTiger() { return systemMajorVersion() < 0x1040; }
};
