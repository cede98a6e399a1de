#include "ImageVolumes.h"

#include "HfsPlusReader.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace diskimage {

namespace {

bool has(const FoundVolume& v, const char* fs)
{
    return std::find(v.fileSystems.begin(), v.fileSystems.end(), fs) != v.fileSystems.end();
}

// The file systems in the order they are read best: our own readers keep
// Mac metadata and read hostile volumes with care; 7z reads the rest.
using Matcher = bool (*)(const FoundVolume&);
const std::vector<std::pair<const char*, Matcher>>& readingOrder()
{
    static const std::vector<std::pair<const char*, Matcher>> order = {
        {"HFS+", [](const FoundVolume& v) { return HfsPlusReader::kAvailable && has(v, "HFS+"); }},
        {"ISO9660", [](const FoundVolume& v) { return has(v, "ISO9660") && v.rockRidge; }},
        {"UDF", [](const FoundVolume& v) { return has(v, "UDF"); }},
        {"Joliet", [](const FoundVolume& v) { return has(v, "ISO9660") && v.joliet; }},
        {"ISO9660", [](const FoundVolume& v) { return has(v, "ISO9660"); }},
        {"FAT", [](const FoundVolume& v) { return has(v, "FAT"); }},
        {"APFS", [](const FoundVolume& v) { return has(v, "APFS"); }},
        {"HFS+", [](const FoundVolume& v) { return has(v, "HFS+"); }},
    };
    return order;
}

// The place of the volume's best file system in the reading order; the
// order's size when none is read.
std::size_t rankOf(const FoundVolume& v, std::string* fileSystem = nullptr)
{
    const auto& order = readingOrder();
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i].second(v)) {
            if (fileSystem)
                *fileSystem = order[i].first;
            return i;
        }
    return order.size();
}

bool overlap(const FoundVolume& a, const FoundVolume& b)
{
    return a.offset < b.offset + b.length && b.offset < a.offset + a.length;
}

bool wholeDisk(const FoundVolume& v)
{
    return v.partitionName == "whole disk";
}

// The volumes that hold a file system we read, as groups of those that
// share a place (each group's members by their index in the layout).
std::vector<std::vector<std::size_t>> readableGroups(const DiskLayout& layout)
{
    const std::size_t none = readingOrder().size();
    std::vector<std::size_t> readable;
    for (std::size_t i = 0; i < layout.volumes.size(); ++i)
        if (rankOf(layout.volumes[i]) < none)
            readable.push_back(i);
    const bool otherThanEfi = std::any_of(readable.begin(), readable.end(),
                                          [&](std::size_t i) { return layout.volumes[i].partitionHint != kEfiHint; });
    if (otherThanEfi)
        std::erase_if(readable, [&](std::size_t i) { return layout.volumes[i].partitionHint == kEfiHint; });
    // Joined while any member of one group overlaps any of another's.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i : readable) {
        std::vector<std::size_t> joined{i};
        for (auto it = groups.begin(); it != groups.end();) {
            const bool shares = std::any_of(it->begin(), it->end(),
                                            [&](std::size_t k) { return overlap(layout.volumes[i], layout.volumes[k]); });
            if (shares) {
                joined.insert(joined.end(), it->begin(), it->end());
                it = groups.erase(it);
            } else {
                ++it;
            }
        }
        std::sort(joined.begin(), joined.end());
        groups.push_back(std::move(joined));
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

ShownVolume bestOf(const DiskLayout& layout, const std::vector<std::size_t>& group)
{
    ShownVolume shown;
    std::size_t best = readingOrder().size();
    for (std::size_t i : group) {
        std::string fileSystem;
        const std::size_t rank = rankOf(layout.volumes[i], &fileSystem);
        if (rank < best) {
            best = rank;
            shown = {&layout.volumes[i], fileSystem};
        }
    }
    return shown;
}

std::string nameOf(const FoundVolume& v)
{
    return v.volumeName.empty() ? v.partitionName : v.volumeName;
}

}  // namespace

std::vector<ShownVolume> shownVolumes(const DiskLayout& layout)
{
    std::vector<ShownVolume> shown;
    for (const std::vector<std::size_t>& group : readableGroups(layout))
        shown.push_back(bestOf(layout, group));
    return shown;
}

const FoundVolume* preferredVolume(const DiskLayout& layout, std::string* fileSystem)
{
    const std::vector<ShownVolume> shown = shownVolumes(layout);
    const ShownVolume* best = nullptr;
    std::size_t bestRank = readingOrder().size();
    for (const ShownVolume& v : shown)
        if (const std::size_t rank = rankOf(*v.volume); rank < bestRank) {
            bestRank = rank;
            best = &v;
        }
    if (!best)
        return nullptr;
    *fileSystem = best->fileSystem;
    return best->volume;
}

WriteBackPlan writeBackPlan(const DiskLayout& layout)
{
    const std::vector<std::vector<std::size_t>> groups = readableGroups(layout);
    // What a rebuild of the shown volumes alone would lose: partitions that
    // share no place with them (another system's, an EFI one, drivers).
    const auto inAGroup = [&](const FoundVolume& v) {
        return std::any_of(groups.begin(), groups.end(), [&](const std::vector<std::size_t>& group) {
            return std::any_of(group.begin(), group.end(), [&](std::size_t k) { return overlap(v, layout.volumes[k]); });
        });
    };
    const bool othersKept = std::any_of(layout.volumes.begin(), layout.volumes.end(),
                                        [&](const FoundVolume& v) { return !wholeDisk(v) && !inAGroup(v); });
    WriteBackPlan plan;
    if (groups.size() <= 1 && !othersKept)
        return plan;
    plan.how = WriteBack::InPlace;
    // Only HFS+ is rebuilt within a partition, and only where no other
    // file system's view of the same place would be left pointing at data
    // that moved.
    for (const std::vector<std::size_t>& group : groups) {
        const ShownVolume shown = bestOf(layout, group);
        const bool hfs = shown.fileSystem == "HFS+" && !wholeDisk(*shown.volume);
        std::string sharedWith;
        for (std::size_t k : group)
            if (&layout.volumes[k] != shown.volume && sharedWith.empty())
                rankOf(layout.volumes[k], &sharedWith);
        if (hfs && sharedWith.empty())
            continue;
        plan.how = WriteBack::Refused;
        plan.volumeName = nameOf(*shown.volume);
        plan.fileSystem = shown.fileSystem;
        plan.sharedWith = hfs ? sharedWith : std::string();
        return plan;
    }
    return plan;
}

}  // namespace diskimage
