#pragma once
// A shared library opened the first time one of its functions is called.
// The program links small definitions of the functions it uses in place of
// the library (see OnDemand*.cpp), so starting it maps and relocates none of
// the library and its dependencies: those that only a RAR archive or an
// encrypted image needs cost nothing until one is opened.

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

class OnDemandLibrary {
public:
    explicit constexpr OnDemandLibrary(const char* soname) : m_soname(soname) {}

    // The function of that name; a library or a function that is missing,
    // which the link found, ends the program as the loader would have.
    template <typename Function> Function symbol(const char* name) const
    {
        void* address = dlsym(handle(), name);
        if (!address)
            fail(name);
        return reinterpret_cast<Function>(address);
    }

private:
    void* handle() const;
    [[noreturn]] void fail(const char* name) const;

    const char* m_soname;
};

// Defines the function `name` (its declaration comes from the library's own
// header, which the definition must match) as a call through the library.
#define HALCYON_ON_DEMAND(library, result, name, parameters, arguments)                              \
    result name parameters                                                                          \
    {                                                                                               \
        static const auto real = library.symbol<decltype(&name)>(#name);                            \
        return real arguments;                                                                      \
    }
