#pragma once
// Our own reader of ISO 9660 directories: Rock Ridge names, modes, links
// and dates where the volume has them, else Joliet names, else the plain
// ISO 9660 ones. Listing reads only the directories; a file's data is read
// when it is copied.
//
// The walk is bounded by what the image holds: each folder is read once
// (a record pointing back at a folder already read is left out), folders
// nest at most kMaxLevels deep, directory bytes read never exceed the
// volume's size, paths stay within kMaxPath bytes (what lies further is
// named, not walked), and at most kMaxItems items are kept. Each record's
// continuation areas of Rock Ridge entries are read once each, within
// kMaxContinuationBytes, and no byte of them for two records, so all of
// them together within the volume's size. Files that share their data, as hard links do, are
// written once and linked; a file whose data leaves the volume or overlaps
// another file's in part, or whose name no file here can carry, is left out
// and named with its reason, as are devices, pipes and sockets, and items
// whose Rock Ridge entries lie outside the image, end mid-name or go on in
// another item's continuation area (named by their ISO 9660 names), files
// recorded interleaved or whose last pieces are missing, and records whose
// lengths lie (counted with their folder's name). A sector of folder
// records that cannot be read (a damaged chunk of the image) costs the
// items in it: a folder none of whose records can be read is left out with
// what lies in it, one partly read keeps the rest, each named with the
// reason; only a root that cannot be read refuses the volume. A folder
// moved for depth that no record places elsewhere stays where it lies; the
// folder that only held moved ones is left out, as it shows nothing.
//
// Folders are read as they are walked, a sector at a time: what the walk
// holds beside the items is one sector and the names of each folder on the
// way down.

#include "DiskSource.h"
#include "ListingProgress.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diskimage {

class IsoReader {
public:
    static constexpr int kMaxLevels = 1024;
    static constexpr std::size_t kMaxPath = 4095;
    static constexpr std::size_t kMaxItems = 10000000;
    static constexpr uint32_t kMaxContinuationBytes = 64 * 1024;
    // What the lines naming items left out hold at most, listing and
    // unpacking each: past it, the rest are counted in one line.
    static constexpr std::size_t kMaxSkippedBytes = 4 << 20;
    // The end of that line, after the number of items it counts.
    static constexpr const char* kUnnamedItems = " more items (too many to name)";
    static constexpr uint32_t kNone = UINT32_MAX;

    enum class Kind : uint8_t { File, Folder, Link };
    struct Extent {
        uint64_t offset = 0;  // bytes into the volume
        uint64_t length = 0;
    };
    // An item as small as it goes: a volume may hold millions, and the
    // catalog keeps them for the document's life. Its name lies in the
    // reader's pool of names (nameOf).
    struct Item {
        uint32_t parent = kNone;  // index of its folder; kNone at the volume's root
        uint32_t nameLength = 0;
        uint64_t nameAt = 0;
        Kind kind = Kind::File;
        uint16_t mode = 0;  // permission bits as stored, 0755 or 0644 when the volume has none
        // Files in several pieces and links keep the rest aside.
        uint32_t aside = kNone;
        timespec modified{};
        timespec accessed{};
        time_t created = -1;  // seconds; -1 when the volume records none
        uint64_t size = 0;
        // A file's data in one piece: `size` bytes at `offset` into the volume.
        uint64_t offset = 0;
        // An earlier file whose data this one shares, as hard links do.
        uint32_t sameDataAs = kNone;
    };

    // The items in pieces of a fixed size: a listing of millions grows
    // without copying what it holds.
    class ItemList {
    public:
        std::size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        const Item& operator[](std::size_t i) const { return m_pieces[i >> kShift][i & kMask]; }
        void push_back(const Item& item)
        {
            if ((m_size >> kShift) == m_pieces.size())
                m_pieces.push_back(std::make_unique<Item[]>(std::size_t(1) << kShift));
            m_pieces[m_size >> kShift][m_size & kMask] = item;
            ++m_size;
        }
        void pop_back() { --m_size; }
        void clear()
        {
            m_pieces.clear();
            m_size = 0;
        }

    private:
        static constexpr unsigned kShift = 10;
        static constexpr std::size_t kMask = (std::size_t(1) << kShift) - 1;
        std::vector<std::unique_ptr<Item[]>> m_pieces;
        std::size_t m_size = 0;
    };

    // Throws ImageError when the volume has no readable ISO 9660 descriptor,
    // and ImageError(kCancelled) when `progress` answers false.
    explicit IsoReader(DiskSource& volume, const ListingProgress& progress = {});

    const std::string& volumeName() const { return m_volumeName; }
    // Which names the items carry: "Rock Ridge", "Joliet" or "ISO 9660".
    const char* namesFrom() const { return m_namesFrom; }
    // Every item that can be unpacked, each folder before its contents.
    const ItemList& items() const { return m_items; }
    // The items left out, each "PATH (reason)".
    const std::vector<std::string>& skipped() const { return m_skipped; }
    // The item's name; its bytes are followed by a NUL.
    std::string_view nameOf(const Item& item) const { return {m_names.data() + item.nameAt, item.nameLength}; }
    // The item's path below the volume's root, "/" between the names.
    std::string pathOf(std::size_t index) const;
    // Where a file's data lies; `single` holds the extent of a file in one piece.
    std::span<const Extent> extentsOf(const Item& item, Extent& single) const;
    // A link's target; empty for other items.
    const std::string& linkTargetOf(const Item& item) const;

    // The bytes that unpacking would write: what the image stores for the
    // files (without data: for the small "._NAME" files only).
    uint64_t bytesToWrite(bool withData);

    // Writes the file's data at the start of `fd`, the image's zeros as
    // holes, and gives the file its size. `progress` is told the bytes of
    // each piece and answers false to stop, which returns false.
    bool copyData(const Item& item, int fd, const std::function<bool(uint64_t)>& progress = {});
    // What the image stores of a file's data: its zeros cost nothing.
    uint64_t storedBytes(const Item& item);
    // The first `limit` bytes of a file's data, for small files read whole.
    std::string readData(const Item& item, uint64_t limit);
    // A file's whole data into `data`, where it holds at most `limit` bytes;
    // false, and nothing read, where it holds more.
    bool readWhole(const Item& item, uint64_t limit, std::string& data);

    // Writes the volume's items below `folder`; those left out are named in
    // `skipped`. Without data, files get their sizes as holes, and only
    // "._NAME" files of up to 64 KiB are read: a listing that costs next to
    // no space.
    void extractAll(const std::string& folder, std::vector<std::string>& skipped, bool withData = true);

private:
    struct Directory;
    struct Record;
    class NameSet;

    // Where each file's data lies: offset -> (length, the first item there).
    using DataClaims = std::map<uint64_t, std::pair<uint64_t, uint32_t>>;

    void readTree(uint64_t rootOffset, uint64_t rootLength, bool joliet, bool rockRidge, std::size_t suspSkip);
    // Why a file's pieces cannot be its own data; empty when they can. A
    // file on the very pieces of an earlier one is another name of it.
    std::string claimProblem(Item& item, const std::vector<Extent>& extents, DataClaims& claims) const;
    // The length of a folder moved for depth ("CL"), whose records start at
    // `offset`; why it cannot be read, empty when it can.
    std::string movedFolderLength(uint64_t offset, uint64_t& length);
    // Leaves the folder read last, naming the damaged records passed over in it.
    void leaveFolder(std::vector<Directory>& stack);
    bool nextRecord(Directory& d, bool joliet, bool rockRidge, std::size_t suspSkip, Record& record);
    bool nextPhysicalRecord(Directory& d, bool joliet, bool rockRidge, std::size_t suspSkip, Record& record);
    bool readRecord(const unsigned char* p, std::size_t length, bool joliet, bool rockRidge, std::size_t suspSkip,
                    Record& record);
    void readSystemUse(const unsigned char* p, std::size_t length, Record& record, std::vector<Extent>& continuations);
    void skip(std::size_t parent, std::string_view name, const std::string& why);
    // Notes a continuation area as read; false where a byte of it was before.
    bool claimContinuation(uint64_t offset, uint64_t length);
    static std::string unnamedLine(uint64_t count);
    void tellProgress(uint64_t reached);

    DiskSource& m_volume;
    ListingProgress m_progress;
    uint32_t m_blockSize = 2048;
    std::string m_volumeName;
    const char* m_namesFrom = "ISO 9660";
    ItemList m_items;
    std::string m_names;
    std::vector<std::vector<Extent>> m_extentLists;  // of files in several pieces
    std::vector<std::string> m_linkTargets;
    std::vector<std::string> m_skipped;
    std::size_t m_skippedBytes = 0;
    uint64_t m_unnamed = 0;  // items left out past kMaxSkippedBytes
    // The bytes of continuation areas read so far, as (start, end) ranges.
    std::map<uint64_t, uint64_t> m_continuationsRead;
    // Folders moved for depth ("RE"), and those a "CL" record places: the
    // first are read where they lie when the second leave them out.
    std::vector<uint64_t> m_relocated;
    std::vector<uint64_t> m_placed;
    std::vector<uint64_t> m_keptInPlace;  // sorted
    // For the progress: the furthest directory byte read, and where the
    // first file's data lies (directories come before data in images).
    uint64_t m_reached = 0;
    uint64_t m_dataStart = UINT64_MAX;
    uint32_t m_sinceTold = 0;
};

}  // namespace diskimage
