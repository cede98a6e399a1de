#pragma once
// "PERCENT:N" lines on standard output while a long verb goes, for a caller
// that asked with "-puppetstrings" to show how far it has come.

#include "VolumeUnpacker.h"

namespace hdiutil {

// Empty when not asked: nothing is printed then.
diskimage::UnpackProgress percentLines(bool asked);

}  // namespace hdiutil
