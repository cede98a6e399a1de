/*
 * Keeps a chain of allowances through one static pointer: the constructor makes the new one
 * current and remembers the outer one, which the destructor restores, so they must end in reverse
 * order.
 */
#include "ListingAllowance.h"

namespace cm {

namespace {
ListingAllowance* current = nullptr;
}  // namespace

ListingAllowance::ListingAllowance(qint64 maxEntries, std::function<bool()> outOfTime)
    : m_maxEntries(maxEntries), m_outOfTime(std::move(outOfTime)), m_outer(current)
{
    current = this;
}

ListingAllowance::~ListingAllowance()
{
    current = m_outer;
}

bool ListingAllowance::shouldStop(qint64 entries)
{
    ListingAllowance* allowance = current;
    if (!allowance)
        return false;
    // The first verdict sticks: a stopped listing stays stopped, whatever count it reports next.
    if (allowance->m_stopped != Stop::None)
        return true;
    // One entry past the limit tells the host that there are too many.
    if (entries > allowance->m_maxEntries)
        allowance->m_stopped = Stop::TooManyEntries;
    else if (allowance->m_outOfTime && allowance->m_outOfTime())
        allowance->m_stopped = Stop::OutOfTime;
    return allowance->m_stopped != Stop::None;
}

}  // namespace cm
