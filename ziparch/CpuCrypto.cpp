/*
 * Decides at run time whether AES and SHA instructions may be used: a switch shared by the whole
 * process is combined with processor features that are read once, on the first query made while
 * the switch is on.
 */
#include "CpuCrypto.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ZipArchiveLib {

namespace {

std::atomic<bool> g_enabled{true};

struct Features {
    bool aes = false;
    bool sha = false;
    Features()
    {
#if defined(__x86_64__) || defined(__i386__)
        // Asked of the processor itself: not every compiler's built-in
        // knows the SHA extensions.
        unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
        if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
            return;
        const bool sse41 = (ecx & bit_SSE4_1) != 0;
        aes = sse41 && (ecx & bit_AES) != 0;
        // Leaf 7 is asked for separately; a processor that lacks it keeps sha false.
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
            sha = sse41 && (ebx & (1u << 29)) != 0;
#endif
    }
};

const Features& features()
{
    static const Features f;
    return f;
}

}  // namespace

bool CpuHasAes()
{
    return g_enabled.load(std::memory_order_relaxed) && features().aes;
}

bool CpuHasSha()
{
    return g_enabled.load(std::memory_order_relaxed) && features().sha;
}

bool SetCpuCryptoEnabled(bool enabled)
{
    return g_enabled.exchange(enabled);
}

}  // namespace ZipArchiveLib
