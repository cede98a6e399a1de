#pragma once
// Reads the system's font configuration on a thread of its own while the
// application object and the first windows are made: on a desktop with many
// fonts it takes from a few milliseconds to several tens, and the first text
// drawn waits for it. The toolkit then finds it read. Made before the
// application object, kept until main() returns.

#include <thread>

class FontCatalogWarmUp {
public:
    FontCatalogWarmUp();
    ~FontCatalogWarmUp();
    FontCatalogWarmUp(const FontCatalogWarmUp&) = delete;
    FontCatalogWarmUp& operator=(const FontCatalogWarmUp&) = delete;

private:
    std::thread m_thread;
};
