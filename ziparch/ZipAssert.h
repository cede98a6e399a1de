#pragma once
// Broken internal assumptions end the process with one line on the standard error.

#include <cstdio>
#include <cstdlib>

#define ZIP_ASSERT(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: failed assertion `%s'\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
