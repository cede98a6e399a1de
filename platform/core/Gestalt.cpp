/*
 * Answers the system version from a replaceable provider, or with the default when none is set.
 */
#include "Gestalt.h"

#include <mutex>

namespace Gestalt {
namespace {
std::mutex providerMutex;
std::function<std::optional<unsigned long>()>& provider()
{
    static std::function<std::optional<unsigned long>()> p;
    return p;
}
}  // namespace

std::optional<unsigned long> systemVersion()
{
    std::lock_guard lock(providerMutex);
    // The provider runs with the mutex held, so it must not call back into these functions.
    if (provider())
        return provider()();
    return kDefaultSystemVersion;
}

void setSystemVersionProvider(std::function<std::optional<unsigned long>()> p)
{
    std::lock_guard lock(providerMutex);
    provider() = std::move(p);
}

}  // namespace Gestalt
