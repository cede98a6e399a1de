// Search by name.
#include "HCTreeModel.h"

#include "HCMainThread.h"
#include "NotificationCenter.h"

void HCTreeModel::searchForQuery(const QString& query)
{
    m_isSearching = true;
    const int generation = ++m_numberOfSearchThreads;
    // The results list this search fills: the one the window emptied last.
    const int search = m_latestSearch;
    // A copy shares the map's data; a request that changes the tree while
    // this search runs makes its own.
    HCNodeMap nodes;
    {
        QMutexLocker lock(&m_nodesLock);
        nodes = this->nodes();
    }
    for (auto it = nodes.cbegin(); it != nodes.cend() && m_isSearching; ++it) {
        if (generation < m_numberOfSearchThreads)
            return;
        const QString& fullName = it.key();
        if (fullName == QLatin1String("/"))
            continue;
        const QStringView name = QStringView(fullName).sliced(fullName.lastIndexOf(u'/') + 1);
        if (name.contains(query, Qt::CaseInsensitive))
            HCPerformOnMainThread(
                this,
                [this, search, node = it.value()] {
                    if (search == m_latestSearch)
                        updateSearchResults(node.get());
                },
                false);
    }
    // Only the newest search may reset the count: a newer one must still be
    // able to stop an older one that is running.
    int current = generation;
    m_numberOfSearchThreads.compare_exchange_strong(current, 0);
    if (current == generation)
        m_isSearching = false;
}

void HCTreeModel::updateSearchResults(VFNode* node)
{
    if (node) {
        m_searchResultNodes.append(VFNodePtr(node));
    } else {
        // Hits of earlier searches may still be queued: they belong to the
        // list that is now gone.
        ++m_latestSearch;
        m_searchResultNodes.clear();
    }
    NotificationCenter::defaultCenter().post(HCTreeModelSearchResultUpdatedNotification, this);
}
