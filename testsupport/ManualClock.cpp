/*
 * Holds the armed timers and a time that moves only when a test asks. Timers fire by due time and,
 * when that is equal, in the order they were armed. Each step of advance() searches the list
 * afresh, so a timer armed by one that fires still runs if it is due by the target.
 */
#include "ManualClock.h"

#include <algorithm>

namespace halcyon::test {

ManualClock::ManualClock()
{
    TimeSource::install(this);
}

ManualClock::~ManualClock()
{
    TimeSource::install(nullptr);
    for (const Armed& armed : m_armed)
        forget(armed.timer);
}

void ManualClock::arm(Timer* timer, qint64 due)
{
    m_armed.push_back({timer, due, ++m_order});
}

void ManualClock::disarm(Timer* timer)
{
    std::erase_if(m_armed, [timer](const Armed& armed) { return armed.timer == timer; });
}

bool ManualClock::fireNextDueBy(qint64 time)
{
    const auto next = std::min_element(m_armed.begin(), m_armed.end(), [](const Armed& a, const Armed& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    if (next == m_armed.end() || next->due > time)
        return false;
    Timer* timer = next->timer;
    m_now = std::max<qint64>(m_now, next->due);
    // Taken out before firing: the timer's code may arm or disarm timers, which changes m_armed
    // and would leave "next" invalid.
    m_armed.erase(next);
    fire(timer);
    return true;
}

void ManualClock::advance(qint64 milliseconds)
{
    const qint64 target = m_now + milliseconds;
    while (fireNextDueBy(target)) {
    }
    m_now = target;
}

bool ManualClock::advanceToNextTimer()
{
    if (m_armed.empty())
        return false;
    const qint64 due = std::min_element(m_armed.begin(), m_armed.end(), [](const Armed& a, const Armed& b) {
                           return a.due < b.due;
                       })->due;
    advance(std::max<qint64>(0, due - m_now));
    return true;
}

}  // namespace halcyon::test
