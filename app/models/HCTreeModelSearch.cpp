// Search by name.
#include "HCTreeModel.h"

#include "HCMainThread.h"
#include "NotificationCenter.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <algorithm>
#include <utility>

namespace {
// The name with its accents composed; below the first combining mark no
// character changes, which spares a copy of most names.
QString composed(QStringView name)
{
    const bool plain = std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 0x300; });
    return plain ? QString::fromRawData(name.data(), name.size()) : name.toString().normalized(QString::NormalizationForm_C);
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
    // Hits go to the main thread in batches as large as all delivered
    // before them: each delivery makes the window show the whole list
    // again, so one by one would cost the square of the hits, while the
    // first hits still show at once.
    QList<VFNodePtr> batch;
    qsizetype delivered = 0;
    auto deliver = [this, ticket, &batch, &delivered] {
        if (batch.isEmpty())
            return;
        delivered += batch.size();
        HCPerformOnMainThread(
            this,
            [this, ticket, hits = std::exchange(batch, {})] {
                if (ticket.generation == m_numberOfSearchThreads.load())
                    appendSearchResults(hits);
            },
            false);
    };
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        // A newer search or a stop ends this one at its next key.
        if (m_activeSearch.load() != ticket.generation)
            return;
        const QString& fullName = it.key();
        if (fullName == QLatin1String("/"))
            continue;
        const QStringView name = QStringView(fullName).sliced(fullName.lastIndexOf(u'/') + 1);
        if (composed(name).contains(wanted, Qt::CaseInsensitive)) {
            batch.append(it.value());
            if (batch.size() >= std::max<qsizetype>(1, delivered))
                deliver();
        }
    }
    deliver();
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
