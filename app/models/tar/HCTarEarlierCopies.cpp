// Earlier copies of a file stored more than once, written aside for the hard links after them.
#include "HCTarEarlierCopies.h"

#include "HCEntryRecord.h"
#include "HCExtractedNodes.h"
#include "HCTreeModel.h"
#include "Tar.h"
#include "VFDestination.h"
#include "VFNode.h"

#include <QByteArray>

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>
#include <utility>
#include <vector>

HCTarEarlierCopies::HCTarEarlierCopies(const HCTreeModel* tree, const std::set<std::string>& linkTargets,
                                       const HCExtractedNodes& files)
{
    if (!tree || linkTargets.empty())
        return;
    // Matched as the engine matches them: "./x" names the file stored as "x".
    std::unordered_set<std::string> targets;
    for (const std::string& target : linkTargets)
        targets.insert(tar_link_key(target));
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    std::vector<const VFNode*> pending{tree->root()};
    while (!pending.empty()) {
        const VFNode* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        const HCEntryRecord* record = HCRecord(node);
        if (record && node != tree->root() && record->isLeaf() && files.contains(record->index())) {
            const QByteArray stored = record->fullNameInTar();
            std::string name = tar_link_key(std::string_view(stored.constData(), std::size_t(stored.size())));
            if (targets.count(name))
                m_wanted.emplace(std::move(name), record->index());
        }
        for (int i = node->numberOfChildren() - 1; i >= 0; --i)
            pending.push_back(node->childAtIndex(i));
    }
}

bool HCTarEarlierCopies::isEarlierCopy(_tar* handle, qint64 index) const
{
    // Files only: a link made from a symbolic link would be one, where it may lead anywhere.
    const char type = handle->header.typeflag;
    if (m_wanted.empty() || type == '1' || type == '2' || !S_ISREG(tar_header_get_mode(handle)))
        return false;
    const auto found = m_wanted.find(tar_link_key(tar_header_get_pathname(handle)));
    return found != m_wanted.end() && index < found->second;
}

bool HCTarEarlierCopies::placeFor(VFDestination& destination, qint64 index, std::vector<std::string>* parts)
{
    if (m_folder.empty()) {
        if (m_unavailable)
            return false;
        m_folder = destination.makeOwnFolder(".Halcyon-");
        m_unavailable = m_folder.empty();
        if (m_unavailable)
            return false;
    }
    m_names.push_back(std::to_string(index));
    *parts = {m_folder, m_names.back()};
    return true;
}

void HCTarEarlierCopies::clear(VFDestination& destination)
{
    if (m_folder.empty())
        return;
    for (const std::string& name : m_names)
        destination.removeMade({m_folder, name});
    m_names.clear();
    destination.removeMade({m_folder});
    m_folder.clear();
}
