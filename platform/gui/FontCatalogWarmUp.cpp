#include "FontCatalogWarmUp.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

FontCatalogWarmUp::FontCatalogWarmUp()
{
    // The library may be called from any thread and keeps one configuration
    // for the process: the toolkit's own call finds it, or reads it itself
    // if it comes first.
    try {
        m_thread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: the toolkit reads it when it needs it.
    }
}

FontCatalogWarmUp::~FontCatalogWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
