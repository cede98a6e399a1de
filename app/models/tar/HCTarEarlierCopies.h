#pragma once
// Earlier copies of a file stored more than once, for the hard links between them. A hard link
// names the copy stored last before it, which the tree does not show: only the last copy is an
// entry there. Where that entry is extracted, each earlier copy that links name is written into a
// hidden folder of the extraction, so that the links after it are made from it as GNU tar and
// bsdtar make them, and removed again at the end: the links keep its data.

#include <QtGlobal>

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class HCExtractedNodes;
class VFDestination;
class HCTreeModel;
struct _tar;

class HCTarEarlierCopies {
public:
    // The files of the tree that the extraction writes and hard links name, by stored path.
    HCTarEarlierCopies(const HCTreeModel* tree, const std::set<std::string>& linkTargets,
                       const HCExtractedNodes& files);
    ~HCTarEarlierCopies() = default;
    HCTarEarlierCopies(const HCTarEarlierCopies&) = delete;
    HCTarEarlierCopies& operator=(const HCTarEarlierCopies&) = delete;

    // Whether the entry the handle holds, passed over at this index, is an earlier copy of one
    // stored as a file.
    bool isEarlierCopy(_tar* handle, qint64 index) const;
    // Where that copy goes, to be made through the destination: a name in a hidden folder that
    // the destination makes at the first call. False when no such folder can be made.
    bool placeFor(VFDestination& destination, qint64 index, std::vector<std::string>* parts);
    // Removes what was written aside, once the engine has finished writing it.
    void clear(VFDestination& destination);

private:
    // By the path as hard links name it, with the index of the copy the tree shows.
    std::unordered_map<std::string, qint64> m_wanted;
    std::string m_folder;  // its name in the destination; empty while none
    bool m_unavailable = false;  // the folder could not be made
    std::vector<std::string> m_names;
};
