#pragma once
// Where the application finds its private hdiutil command.

#include <string>

namespace halcyon {

// $HALCYON_HDIUTIL when set (tests point it at a build); otherwise the
// command installed beside the application (../libexec/halcyon/hdiutil),
// else the one in the build tree.
std::string hdiutilCommandPath();

}  // namespace halcyon
