/*
 * Registers the static library's Qt resources once, on the first call of HCInitShellResources.
 */
#include "HCShellResources.h"

#include <QtGlobal>

static void registerShellResources()
{
    Q_INIT_RESOURCE(HCShellResources);
}

void HCInitShellResources()
{
    static const bool registered = (registerShellResources(), true);
    Q_UNUSED(registered);
}
