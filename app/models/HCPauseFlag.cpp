#include "HCPauseFlag.h"

#include <chrono>

bool HCPauseFlag::isSet() const
{
    std::lock_guard lock(m_mutex);
    return m_paused;
}

void HCPauseFlag::set(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_changed.notify_all();
}

void HCPauseFlag::waitWhileSet(const std::function<bool()>& stop) const
{
    using namespace std::chrono_literals;
    std::unique_lock lock(m_mutex);
    while (m_paused && !stop())
        m_changed.wait_for(lock, 500ms);
}
