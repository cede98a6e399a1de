#include "OnDemandLibrary.h"

void* OnDemandLibrary::handle() const
{
    // Each function is looked up once; opening a library that is open
    // already answers the same handle.
    void* opened = dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (!opened)
        fail(nullptr);
    return opened;
}

void OnDemandLibrary::fail(const char* name) const
{
    std::fprintf(stderr, "halcyon: %s: %s\n", name ? name : m_soname, dlerror());
    std::abort();
}
