// Search by name.
#include "HCTreeModel.h"

#include "HCMainThread.h"
#include "NotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
// The name with its accents composed; below the first combining mark no
// character changes, which spares a copy of most names.
QString composed(QStringView name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x300; });
    return plain ? QString::fromRawData(name.data(), name.size()) : name.toString().normalized(QString::NormalizationForm_C);
}

// Full names in the order the list shows their entries with every folder
// open: folder by folder, each name without regard to case, a folder before
// what it holds. The map of names keeps no order of its own (its order
// changes from run to run), so hits are put in this one.
char16_t rank(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= 0x80)
        return c.toCaseFolded().unicode();
    if (u == u'/')
        return 0;
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

bool comesFirst(const QString& a, const QString& b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i)
        if (const char16_t x = rank(a[i]), y = rank(b[i]); x != y)
            return x < y;
    if (a.size() != b.size())
        return a.size() < b.size();
    // Names that differ only in case.
    return a < b;
}
}  // namespace

HCTreeModel::SearchTicket HCTreeModel::beginSearch()
{
    const int generation = ++m_numberOfSearchThreads;
    m_activeSearch = generation;
    return {generation};
}

void HCTreeModel::setSearching(bool searching)
{
    if (searching) {
        beginSearch();
        return;
    }
    // A new number no worker holds: the stopped search's queued hits drop.
    ++m_numberOfSearchThreads;
    m_activeSearch = 0;
}

void HCTreeModel::searchForQuery(const QString& query, SearchTicket ticket)
{
    // A copy shares the map's data; a request that changes the tree while
    // this search runs makes its own.
    HCNodeMap nodes;
    {
        QMutexLocker lock(&m_nodesLock);
        nodes = this->nodes();
    }
    // An accented letter typed as one character finds the same letter
    // stored as a letter and its accent, as names from other systems are.
    const QString wanted = query.normalized(QString::NormalizationForm_C);
    std::vector<std::pair<QString, VFNodePtr>> hits;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        // A newer search or a stop ends this one at its next key.
        if (m_activeSearch.load() != ticket.generation)
            return;
        const QString& fullName = it.key();
        if (fullName == QLatin1String("/"))
            continue;
        const QStringView name = QStringView(fullName).sliced(fullName.lastIndexOf(u'/') + 1);
        if (composed(name).contains(wanted, Qt::CaseInsensitive))
            hits.emplace_back(fullName, it.value());
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return comesFirst(a.first, b.first); });
    // One delivery: each makes the window show the whole list again.
    if (!hits.empty()) {
        QList<VFNodePtr> found;
        found.reserve(qsizetype(hits.size()));
        for (auto& hit : hits)
            found.append(std::move(hit.second));
        HCPerformOnMainThread(
            this,
            [this, ticket, found = std::move(found)] {
                if (ticket.generation == m_numberOfSearchThreads.load())
                    appendSearchResults(found);
            },
            false);
    }
    // Only while still the running search: a newer one stays running.
    int running = ticket.generation;
    m_activeSearch.compare_exchange_strong(running, 0);
}

void HCTreeModel::updateSearchResults(VFNode* node)
{
    if (node)
        m_searchResultNodes.append(VFNodePtr(node));
    else
        m_searchResultNodes.clear();
    NotificationCenter::defaultCenter().post(HCTreeModelSearchResultUpdatedNotification, this);
}

void HCTreeModel::appendSearchResults(const QList<VFNodePtr>& nodes)
{
    m_searchResultNodes.append(nodes);
    NotificationCenter::defaultCenter().post(HCTreeModelSearchResultUpdatedNotification, this);
}
