#pragma once
// Small files finished on a thread of their own. Making a file is work for the folder that
// holds it; writing its few bytes, setting its times and closing it are work for the file
// alone, which a second thread does while the first reads on and makes the next file.


#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A file made and open, with everything it still needs.
struct tar_behind_item {
    int fd = -1;
    std::string data;      // its whole contents, from offset 0
    std::string pathname;  // its name in the archive, for the error
    int64_t mtime = 0;
    int permissions = -1;  // set with fchmod; -1 when made with them
};

class TarWriteBehind {
public:
    TarWriteBehind() = default;
    // Finishes what was handed over.
    ~TarWriteBehind();
    TarWriteBehind(const TarWriteBehind&) = delete;
    TarWriteBehind& operator=(const TarWriteBehind&) = delete;

    // Takes the item over, its descriptor included; waits while many are on their way, so that
    // the descriptors and bytes held stay few however many entries follow.
    void hand(tar_behind_item&& item);
    // Waits until every item handed over is finished; answers as error().
    int wait(std::string* pathname);
    // The errno of the first item that could not be finished, 0 while none failed; its name
    // into *pathname when not null. The items after it are closed without being written.
    int error(std::string* pathname);

private:
    void run();

    static constexpr std::size_t kOnTheirWay = 32;
    // The thread is woken for this many items at once, not for each: waking costs more than
    // finishing a small file.
    static constexpr std::size_t kWakeFor = 8;
    std::mutex m_lock;
    std::condition_variable m_work;  // items, or the end, for the thread
    std::condition_variable m_room;  // room in the queue, or all finished, for the caller
    std::vector<tar_behind_item> m_queue;
    std::size_t m_inHand = 0;  // taken by the thread and not yet finished
    bool m_ending = false;
    bool m_flushing = false;  // the caller waits for every item
    bool m_started = false;
    std::atomic<int> m_error{0};
    std::string m_failedName;
    std::thread m_thread;
};
