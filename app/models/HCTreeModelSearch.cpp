// Search by name.
#include "HCTreeModel.h"

#include "HCMainThread.h"
#include "NotificationCenter.h"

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
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        // A newer search or a stop ends this one at its next key.
        if (m_activeSearch.load() != ticket.generation)
            return;
        const QString& fullName = it.key();
        if (fullName == QLatin1String("/"))
            continue;
        const QStringView name = QStringView(fullName).sliced(fullName.lastIndexOf(u'/') + 1);
        if (name.contains(query, Qt::CaseInsensitive))
            HCPerformOnMainThread(
                this,
                [this, ticket, node = it.value()] {
                    if (ticket.generation == m_numberOfSearchThreads.load())
                        updateSearchResults(node.get());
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
