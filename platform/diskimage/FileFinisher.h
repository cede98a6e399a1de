#pragma once
// Small files finished on a second thread. Making a file is work for the
// folder that holds it; writing its few bytes, setting its times and
// closing it are work for the file alone, which the second thread does
// while the first reads the next file from the image and makes it.


#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace diskimage {

// A file made and open, with all it still needs.
struct UnfinishedFile {
    int fd = -1;
    std::string data;  // its contents from offset 0; zero blocks stay holes
    // Where set, reads the contents on the finishing thread instead (and
    // may throw ImageError, which is the file's failure).
    std::function<void(std::string&)> read;
    uint64_t size = 0;
    int mode = -1;  // set with fchmod; -1 when the file was made with it
    timespec times[2]{};  // accessed, modified
    std::size_t key = 0;  // the caller's, told back when the file fails
};

class FileFinisher {
public:
    FileFinisher() = default;
    // Finishes every file handed over.
    ~FileFinisher();
    FileFinisher(const FileFinisher&) = delete;
    FileFinisher& operator=(const FileFinisher&) = delete;

    // Takes the file over, its descriptor included. Where many are on their
    // way already (the thread gets too little of the processor) or no thread
    // can be had, the file is finished here: the descriptors and bytes held
    // stay few, and the caller never waits.
    void hand(UnfinishedFile&& file);
    // A file that could not be finished whole: the reason, as a copy from
    // the image gives it, and the errno where the system gave one that
    // tells more (ENOSPC for a full disk, the failure of its closing).
    struct Failure {
        std::size_t key = 0;
        std::string reason;
        int error = 0;
    };
    // Failures not yet taken, oldest first; cheap while there are none. The
    // files after a failure are finished as the others.
    std::vector<Failure> takeFailures();
    // Waits until every file handed over is finished.
    void wait();
    // Whether files wait for the thread: the caller had better do more of
    // their work itself (read their contents) than wait for room.
    bool behind() const { return m_queued.load(std::memory_order_relaxed) >= kOnTheirWay / 2; }

private:
    void run();
    void finish(const UnfinishedFile& file, std::string& readRoom);

    // Enough for the thread never to wait for the caller, few enough to bound
    // the descriptors and memory held; past them the caller finishes files.
    static constexpr std::size_t kOnTheirWay = 64;
    // Waking the thread costs more than finishing a small file: it is woken
    // for several at once.
    static constexpr std::size_t kWakeFor = 8;
    std::mutex m_lock;
    std::condition_variable m_work;  // files, or the end, for the thread
    std::condition_variable m_room;  // all finished, for the caller
    std::vector<UnfinishedFile> m_queue;
    std::atomic<std::size_t> m_queued{0};  // m_queue's size, for behind()
    std::string m_read;  // the contents of files read on the thread, one after another
    std::string m_readHere;  // and of those the caller finishes
    std::size_t m_inHand = 0;  // taken by the thread and not yet finished
    bool m_ending = false;
    bool m_flushing = false;
    bool m_started = false;
    bool m_noThread = false;
    std::atomic<bool> m_failed{false};
    std::vector<Failure> m_failures;
    std::thread m_thread;
};

}  // namespace diskimage
