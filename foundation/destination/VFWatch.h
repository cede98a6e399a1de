#pragma once
// What others do to the folders a run writes in, as the system tells it
// (inotify): a folder moved or removed from where the run had it, and a
// name in one removed, moved away or moved onto. The run makes its items
// new, so an item it made stays the one it made unless one of those befell
// its name: the record of what a run made needs no look at each item, only
// this watch. A real-time signal tells the thread that walks that something
// came, so a run that nobody disturbs pays no call of the system per item
// to know so; where no signal can be had, every question asks the system.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

class VFWatch {
public:
    VFWatch();
    ~VFWatch();
    VFWatch(const VFWatch&) = delete;
    VFWatch& operator=(const VFWatch&) = delete;

    // Watches the folder open as `fd`, known to the caller as `key`; false
    // where the system watches no more.
    bool watch(int fd, std::uint64_t key);
    // Stops watching it (before a move of the run's own).
    void forget(int fd);
    // Whether something may have come since the last take: no call of the
    // system where the signal can be had.
    bool pending();
    // Takes what came: `gone` for a watched folder moved or removed,
    // `touched` for a name in one removed, moved away or moved onto. False
    // where the system dropped events: nothing can be told then.
    bool take(const std::function<void(std::uint64_t folder)>& gone,
              const std::function<void(std::uint64_t folder, std::string_view name)>& touched);

private:
    bool own();

    int m_fd = -1;
    bool m_signalled = false;
    pid_t m_owner = 0;
    std::uint64_t m_seen = 0;
    std::unordered_map<int, std::uint64_t> m_keys;  // watch -> folder key
};
