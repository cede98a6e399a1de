// Earlier copies of a file stored more than once, written aside for the hard links after them.
#include "HCTarEarlierCopies.h"

#include "HCEntryRecord.h"
#include "HCExtractedNodes.h"
#include "HCTreeModel.h"
#include "Tar.h"
#include "VFNode.h"

#include <QFile>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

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

HCTarEarlierCopies::~HCTarEarlierCopies()
{
    clear();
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

bool HCTarEarlierCopies::placeFor(const QString& root, qint64 index, int* folder, QByteArray* name, QByteArray* path)
{
    if (m_folder == -1) {
        if (m_unavailable)
            return false;
        m_unavailable = true;
        QByteArray made = QFile::encodeName(root) + "/.Halcyon-XXXXXX";
        if (!::mkdtemp(made.data()))
            return false;
        m_folder = ::open(made.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folder == -1) {
            ::rmdir(made.constData());
            return false;
        }
        m_folderPath = made;
        m_unavailable = false;
    }
    *folder = m_folder;
    *name = QByteArray::number(index);
    *path = m_folderPath + '/' + *name;
    m_names.push_back(*name);
    return true;
}

void HCTarEarlierCopies::clear()
{
    if (m_folder == -1)
        return;
    for (const QByteArray& name : m_names)
        ::unlinkat(m_folder, name.constData(), 0);
    m_names.clear();
    ::close(m_folder);
    m_folder = -1;
    ::rmdir(m_folderPath.constData());
}
