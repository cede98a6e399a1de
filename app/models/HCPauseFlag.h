#pragma once
// The flag a worker waits on while the user answers a question: the worker
// goes on as soon as the answer clears it, not at its next look.

#include <condition_variable>
#include <functional>
#include <mutex>

class HCPauseFlag {
public:
    bool isSet() const;
    void set(bool paused);
    // Returns once the flag is clear or `stop` answers true; `stop` is asked
    // again at least every half second (a closing document clears nothing).
    void waitWhileSet(const std::function<bool()>& stop) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_paused = false;
};
