#pragma once
// Writing beneath a destination folder and nowhere else: names are walked
// component by component without following links, and an output file takes its
// name only once it is complete.

#include "RarRun.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rar {

// The components an entry is written under: separators at the start, "." and
// everything up to the last ".." are dropped, so the result always stays inside.
std::vector<std::string> ConvertPath(const std::string& name);

class RarDestination {
public:
    // Opens the destination ("" is the working folder), making it where missing.
    // False: it cannot be opened.
    bool Open(RarRun& run, const std::string& folder);
    ~RarDestination();

    // The path a report gives for the first count components.
    std::string Display(const std::vector<std::string>& parts, std::size_t count) const;
    // The folder made of the first count components, made where missing unless `make`
    // is false (each one made is reported with RarHookCreatingItem). -1 with errno set
    // when it cannot be had; ELOOP when a component is a link. The descriptor stays
    // owned by the destination.
    int Folder(RarRun& run, const std::vector<std::string>& parts, std::size_t count, bool make = true);
    int Root() const { return m_fd; }

    // The folder an item of this name at the top goes into, and whether its name must be
    // new there: the destination and no, unless the caller places the top items
    // (RAROptions::TopItems).
    int TopFolder(const std::string& name, bool* mustBeNew) const;
    void MadeAtTop(const std::string& name);
    void RemovedAtTop(const std::string& name);
    // A name that had to be new is taken: true when its item has another folder now.
    bool TakenAtTop(const std::string& name);

private:
    // The folder the first component goes into, made where its name must be new.
    int TopParent(RarRun& run, const std::vector<std::string>& parts, bool make);

    std::string m_path;
    RarTopItems* m_top = nullptr;
    int m_fd = -1;
    std::string m_lastKey;
    int m_lastFd = -1;
};

// A file being written in its folder, under a temporary name where it replaces an
// item, and under its own where the name is free.
class RarOutputFile {
public:
    RarOutputFile() = default;
    ~RarOutputFile() { Discard(); }
    RarOutputFile(const RarOutputFile&) = delete;
    RarOutputFile& operator=(const RarOutputFile&) = delete;

    // Under a temporary name, for a file that is to replace an item; errno on failure.
    bool Create(int folder, const std::string& name);
    // Under its own name, which nothing may have yet (EEXIST otherwise): written
    // there at once, and removed again unless committed. It is made with `mode`
    // already, so that committing it with the same mode changes none.
    bool CreateFresh(int folder, const std::string& name, uint32_t mode);
    int Descriptor() const { return m_fd; }
    const std::string& TemporaryName() const { return m_temporary; }
    // Gives the file its mode, time and name; replaces what has that name when allowed.
    bool Commit(uint32_t mode, int64_t mtime, bool replace);
    void Discard();

private:
    int m_folder = -1;
    int m_fd = -1;
    std::string m_name;
    std::string m_temporary;  // the name written under until committed
    bool m_fresh = false;     // that name is its own
    uint32_t m_mode = 0;      // the mode it was made with, where fresh
};

// A fresh name in the folder for something about to replace an item.
std::string TemporaryName(int folder);

}  // namespace rar
