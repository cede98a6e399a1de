#pragma once
// Broken internal assumptions end the process with one line on the standard error:
// "ziparch/ZipArchive:123: failed assertion `(condition)'".

#include <cstdio>
#include <cstdlib>
#include <cstring>

[[noreturn]] inline void ZipAssertFailed(const char* file, int line, const char* condition)
{
    // The source named from the engine's folder on, without its extension.
    const char* name = file;
    for (const char* p = std::strstr(file, "ziparch/"); p; p = std::strstr(p + 1, "ziparch/"))
        name = p;
    const char* dot = std::strrchr(name, '.');
    int length = dot && !std::strchr(dot, '/') ? int(dot - name) : int(std::strlen(name));
    std::fprintf(stderr, "%.*s:%d: failed assertion `%s'\n", length, name, line, condition);
    std::abort();
}

#define ZIP_ASSERT(condition)                                         \
    do {                                                              \
        if (!(condition))                                             \
            ZipAssertFailed(__FILE__, __LINE__, "(" #condition ")"); \
    } while (false)
