#include "RarRun.h"

namespace rar {

void ExtractArchive(RarRun&)
{
    throw RarExit{RarExitFatal};
}

}  // namespace rar
