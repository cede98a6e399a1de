#pragma once
// A clock that stands still until the test moves it: installed as the
// application's time source for its life, it fires each timer that falls due
// on the way, in order, so delays are tested by the data, not the machine.

#include "TimeSource.h"

#include <atomic>
#include <vector>

namespace halcyon::test {

class ManualClock : public TimeSource {
public:
    ManualClock();
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    qint64 now() const override { return m_now; }
    // Moves the clock on, firing the timers due up to the new time.
    void advance(qint64 milliseconds);
    // Moves the clock to the next timer due and fires it (with any due at the
    // same moment); false when no timer is armed.
    bool advanceToNextTimer();
    int armedTimers() const { return int(m_armed.size()); }

protected:
    void arm(Timer* timer, qint64 due) override;
    void disarm(Timer* timer) override;

private:
    struct Armed {
        Timer* timer;
        qint64 due;
        quint64 order;
    };
    bool fireNextDueBy(qint64 time);

    std::atomic<qint64> m_now{0};
    std::vector<Armed> m_armed;
    quint64 m_order = 0;
};

}  // namespace halcyon::test
