#pragma once
// A hidden folder of an owner's own beside the user's items (an archive
// being rewritten, a job's workspace), taken back by identity. It is made
// new in its parent, held open from then on, and, given a journal folder,
// journaled (VFJournal) with the record of what is made in it, so that a
// later start takes it back should the process die.
//
// The owner tells it what it makes there: by the descriptor an item was
// made with (madeFrom), or, for an item its engine made by path, by name
// right after the engine made it (adopt; adoptTree for items the owner moved
// in, with everything below them). Taking back removes only what is
// recorded and still found where it was made; anything else in it (a file
// the user put there meanwhile) comes out beside the folder under a free
// name, never lost with it. The folder itself goes once it is empty.
//
// Every call may come from any thread.

#include "VFMadeItems.h"

#include <memory>
#include <mutex>
#include <string>

class VFJournal;

class VFWorkFolder {
public:
    // A new folder "PREFIX" plus six characters in `parent` (opened once:
    // a link in its path is followed then, never again), journaled in
    // `journal` where that is not empty. nullptr with errno where none can
    // be made; a journal that cannot be kept leaves the folder without one.
    static std::unique_ptr<VFWorkFolder> make(const std::string& parent, const std::string& prefix,
                                              const std::string& journal);
    // What is still there is taken back.
    ~VFWorkFolder();
    VFWorkFolder(const VFWorkFolder&) = delete;
    VFWorkFolder& operator=(const VFWorkFolder&) = delete;

    // Where it was made, for calls that take paths.
    const std::string& path() const { return m_path; }
    const std::string& name() const { return m_name; }
    // The folder itself, held open.
    int folder() const { return m_fd; }
    bool isJournaled() const { return m_journal != nullptr; }

    // The item open as `fd` is the owner's, made in the folder.
    void madeFrom(int fd);
    // The item at `relative` below the folder ("a/b", never through a link)
    // is the owner's; false (errno set) where it is not found.
    bool adopt(const std::string& relative);
    // The same for the item and everything below it.
    bool adoptTree(const std::string& relative);
    // The owner's item at `relative` goes (a folder with everything of the
    // owner's in it); what another put in it comes out beside the work
    // folder. False where nothing of the owner's stood there.
    bool remove(const std::string& relative);
    // Takes the folder back (see above); later calls do nothing. False where
    // the folder itself stays (something in it could not be moved out, or
    // it is no longer where it was made).
    bool takeBack();
    bool isTakenBack() const;
    // The folder stays as it is, with everything in it, for the user (whom
    // the owner tells where): nothing of it is taken back, now or later.
    void leave();

private:
    VFWorkFolder() = default;
    int reach(const std::string& relative, std::string* last);
    bool adoptItem(const std::string& relative, bool withContents);
    void recordBelow(int folder);
    void takeBackItem(int folder, const char* name);
    void takeBackBelow(int folder);

    mutable std::mutex m_lock;
    std::string m_path;
    std::string m_name;
    int m_parent = -1;
    int m_fd = -1;
    VFItemIdentity m_identity;
    VFMadeItems m_made;
    std::unique_ptr<VFJournal> m_journal;
    bool m_takenBack = false;
};
