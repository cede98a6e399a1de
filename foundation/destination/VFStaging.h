#pragma once
// An extraction request's place in the folder the user chose. The
// destination is held open from the first step to the last: a link in its
// path is followed once, when the request starts, and a destination moved
// meanwhile is still where everything goes (destinationChanged() says so).
// The run writes below a hidden folder made in it (Way::Hidden) or straight
// into it (Way::Straight), through one VFDestination, whose record is kept
// in a journal for a later start should the process die (VFJournal).
//
// Putting in place goes by descriptor too: what went aside comes below the
// folder the run wrote in, then the hidden folder's items into the
// destination, each one never over another's item unasked: a name taken is
// the caller's to settle (replace, number, keep or stop). Only the run's own
// items move; what it made and could not place is taken back, and what
// another put in a hidden folder of the run comes out into the destination
// under a free name, never lost with the folder.

#include "VFDestination.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class VFJournal;

class VFStaging {
public:
    enum class Way { Hidden, Straight };
    enum class Decision { Replace, Number, Keep, Stop };
    // An item whose name is taken where it goes.
    struct Clash {
        std::string path;  // below the destination, as bytes: "folder/name"
        int folder = -1;   // the folder it goes into, held open
        std::string name;  // its name there
    };
    struct Settle {
        std::function<Decision(const Clash& clash)> decide;
        // Decision::Replace: the item standing there goes (to the trash);
        // true where it went.
        std::function<bool(int folder, const std::string& name)> discard;
        // The name an item written under bytes of its own comes in under
        // where its name is taken (the name shown for it); "" for none.
        std::function<std::string(const std::string& name)> shownName;
    };
    struct Placed {
        std::vector<std::string> kept;     // not put in place: the destination's item of the name stays
        std::vector<std::string> renamed;  // put in place under the name shown for them
        bool stopped = false;
    };

    // The request's place in `destination`; nullptr with errno where the
    // destination cannot be opened or the hidden folder made. `journal`: the
    // folder of the journals ("" for none).
    static std::unique_ptr<VFStaging> open(const std::string& destination, Way way, const std::string& journal,
                                           VFDestination::Options options = {});
    // A request neither put in place nor stopped is stopped.
    ~VFStaging();
    VFStaging(const VFStaging&) = delete;
    VFStaging& operator=(const VFStaging&) = delete;

    VFDestination& destination() { return *m_destination; }
    // The folder the run writes below, as a path for the run's own use.
    const std::string& rootPath() const { return m_rootPath; }
    // Where the destination lies now ("" once it was removed), and whether
    // its path leads elsewhere by now (moved, removed, a link re-pointed).
    std::string heldPath() const;
    bool destinationChanged() const;

    // A top folder the request made for itself (a folder named after the
    // archive) goes again where nothing came into it.
    void dropIfEmpty(const std::string& name);
    // Moves the run's own item of these parts out into the destination under
    // the first name `nameFor` gives that is free (attempts from 0); its path
    // there, or "" (errno set).
    std::string moveOut(const VFDestination::Parts& parts, const std::function<std::string(int attempt)>& nameFor);

    // Puts in place what the run made (see above); the folders' modes and
    // dates are set first.
    Placed putInPlace(const Settle& settle);
    // Takes back everything the run made that it still finds.
    void stop();

private:
    VFStaging() = default;
    enum class Outcome { Placed, Kept, Refused, Stopped };
    Outcome settle(int from, const std::string& fromName, int into, const std::string& name, const std::string& path,
                   const Settle& settle);
    bool mergeAside(int from, std::uint64_t fromKey, int into, std::uint64_t intoKey, const std::string& below,
                    const Settle& settle, Placed* placed);
    bool placeTop(const Settle& settle, Placed* placed);
    void end();

    Way m_way = Way::Hidden;
    std::string m_destinationPath;
    std::string m_rootPath;
    std::string m_hiddenName;
    VFItemIdentity m_hiddenIdentity;
    VFItemIdentity m_destinationIdentity;
    int m_destinationFd = -1;
    std::unique_ptr<VFJournal> m_journal;
    std::unique_ptr<VFDestination> m_destination;
    bool m_ended = false;
};
