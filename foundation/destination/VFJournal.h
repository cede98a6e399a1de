#pragma once
// What a run that writes beside the user's items keeps for a later start,
// should the process die before the run ends: the folder it writes below,
// the hidden folders it made there for itself, and the record of every item
// it made (VFMadeItems, in a shared mapping of the same file, so recording
// costs no call of the system). One file a run, in a journal folder, named
// after the process; it goes when the run ends.
//
// A later start takes back what runs of processes that have ended made
// (takeBackLeftovers): what is recorded and still found where it was made
// goes, deepest first; what another put there stays, and what stands in a
// hidden folder of the run comes out beside it under a free name, never lost
// with the folder.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class VFDestination;
class VFMadeItems;
struct VFItemIdentity;

class VFJournal {
public:
    // A new journal of this process in `folder` (made where missing);
    // isOpen() false where none can be kept: the run goes on without.
    explicit VFJournal(const std::string& folder);
    // The run ended: its journal goes.
    ~VFJournal();
    VFJournal(const VFJournal&) = delete;
    VFJournal& operator=(const VFJournal&) = delete;

    bool isOpen() const { return m_fd != -1; }

    // The folder everything lies below, by its path.
    void noteBase(const std::string& path);
    // A hidden folder the run made in the base for itself, by its name and
    // identity, holding the run's items below its root ('R') or aside
    // ('A'): taken back whole, its leftovers moved out into the base.
    void noteOwnFolder(const std::string& name, const VFItemIdentity& identity, char holds);
    // Items the run made straight in the base: what of them the record
    // holds is taken back.
    void noteStraight();
    // The destination's record lives in the journal from now on, with the
    // secret its keys are made with.
    bool keepRecordOf(VFDestination& destination);
    // A folder the run moved keeps the keys of what lies below it.
    void noteMove(std::uint64_t to, std::uint64_t from);
    // A record of items by their identities (a work folder's, whose owner
    // tells it what it made: VFMadeItems::keyOf) lives there instead.
    bool keepRecordOf(VFMadeItems& made);

    // Takes back what the runs of ended processes made; the number of runs
    // taken back. Once `stop` is set it ends at the next run: a journal not
    // dealt with whole stays for a later call.
    static int takeBackLeftovers(const std::string& folder, const std::atomic<bool>* stop = nullptr);

    // The region before the record.
    static constexpr std::size_t kHeaderBytes = 16384;

private:
    void append(const std::string& line);

    int m_fd = -1;
    std::string m_path;
    std::size_t m_used = 0;
};
