#pragma once
// Taking back what a run made below a folder, by the record alone: an item
// goes where its key is recorded and no mark says another changed its name
// since; a folder only once empty, so what another put in one stays, and so
// does the folder. Deepest first, without following a link.

#include <cstdint>
#include <unordered_map>

class VFMadeItems;

class VFTakeBack {
public:
    // `changedAfter` (nanoseconds, 0 for none): a file whose status changed
    // after then is not taken for the run's, whatever the record says. A
    // later start has no word of what others did after the run's last step:
    // its time says that much.
    VFTakeBack(std::uint64_t seed, const VFMadeItems& made, const std::unordered_map<std::uint64_t, std::uint64_t>& aliases,
               std::uint64_t changedAfter = 0)
        : m_seed(seed)
        , m_made(made)
        , m_aliases(aliases)
        , m_changedAfter(changedAfter)
    {
    }

    // Whether the item of that key is the run's own still.
    bool owns(std::uint64_t key) const;
    // Removes below the folder open as `fd`, of key `key`, what the run made
    // and still finds there.
    void below(int fd, std::uint64_t key) const;
    // The same for a record of identities (VFMadeItems::keyOf), where an
    // owner told what it made by the item itself.
    static void byIdentity(int fd, const VFMadeItems& made);

private:
    std::uint64_t m_seed;
    const VFMadeItems& m_made;
    const std::unordered_map<std::uint64_t, std::uint64_t>& m_aliases;
    std::uint64_t m_changedAfter;
};
