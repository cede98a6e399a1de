#include "CpuCrypto.h"

#include <atomic>

namespace ZipArchiveLib {

namespace {

std::atomic<bool> g_enabled{true};

struct Features {
    bool aes = false;
    bool sha = false;
    Features()
    {
#if defined(__x86_64__) || defined(__i386__)
        // Static constructors may ask before libgcc has probed the processor.
        __builtin_cpu_init();
        aes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
        sha = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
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
