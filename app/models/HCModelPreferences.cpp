/*
 * Keeps one provider function for the whole process and calls it at each request; until one is
 * set, the answer is nullptr.
 */
#include "HCModelPreferences.h"

HCModelPreferences::~HCModelPreferences() = default;

HCModelPreferences::Provider& HCModelPreferences::applicationProvider()
{
    static Provider provider;
    return provider;
}

HCModelPreferences* HCModelPreferences::application()
{
    const Provider& provider = applicationProvider();
    return provider ? provider() : nullptr;
}
