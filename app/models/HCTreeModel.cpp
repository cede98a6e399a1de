#include "HCTreeModel.h"

#include "HCMainThread.h"
#include "HCModelPreferences.h"
#include "NotificationCenter.h"
#include "TimeSource.h"

#include <QTimer>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

HCTreeModel::HCTreeModel(HCModelDocument* document)
    : m_document(document)
{
    if (HCModelPreferences* prefs = preferences())
        m_showInvisibleFiles = prefs->showInvisibleFiles();
}

HCTreeModel::~HCTreeModel() = default;

HCModelPreferences* HCTreeModel::preferences() const
{
    return m_document ? m_document->preferences() : HCModelPreferences::application();
}

void HCTreeModel::initializeRootAndNodes() {}

VFNodePtr HCTreeModel::makeRoot(bool withPackedSize)
{
    auto record = std::make_unique<HCEntryRecord>();
    record->setFullName(QStringLiteral("/"));
    record->setLeaf(false);
    record->setInvisible(false);
    record->setInvisibleCount(0);
    record->setSizeNumber(0);
    if (withPackedSize)
        record->setPackedNumber(0);
    return VFNode::treeNodeWithContent(std::move(record));
}

void HCTreeModel::setStatusInfo(const QString& statusInfo)
{
    m_updateStatusInfo = false;
    m_statusInfo = m_document ? m_document->statusText(statusInfo) : statusInfo;
    if (m_document && m_document->reportsToDocument())
        m_document->updateStatusInfoWithModel(this);
    else
        NotificationCenter::defaultCenter().post(HCDocumentModelsStatusInfoChangedNotification, this);
    // Each line re-enables per-entry lines one second after itself.
    Timer::singleShot(1000, this, [this] { enableStatusInfoUpdate(); });
}

void HCTreeModel::setShowInvisibleFiles(bool show)
{
    m_showInvisibleFiles = show;
    NotificationCenter::defaultCenter().post(HCTreeModelShowInvisibleFilesChangedNotification, this);
}

const HCNodeMap& HCTreeModel::nodes() const
{
    if (m_nodeMapValid.load(std::memory_order_acquire))
        return m_nodes;
    QMutexLocker lock(&m_nodeMapLock);
    if (m_nodeMapValid.load(std::memory_order_relaxed))
        return m_nodes;
    // Filled through a const method: the map is a cache of the tree.
    HCNodeMap& map = const_cast<HCNodeMap&>(m_nodes);
    map.clear();
    if (m_root) {
        // A stack, not recursion: archives can nest deeper than a thread's stack.
        std::vector<VFNode*> pending{m_root.get()};
        while (!pending.empty()) {
            VFNode* folder = pending.back();
            pending.pop_back();
            for (int i = 0; i < folder->numberOfChildren(); ++i) {
                VFNode* child = folder->childAtIndex(i);
                if (const HCEntryRecord* record = HCRecord(child))
                    map.insert(record->fullName(), VFNodePtr(child));
                if (child->numberOfChildren() > 0)
                    pending.push_back(child);
            }
        }
        map.insert(HCRecord(m_root.get())->fullName(), m_root);
    }
    m_nodeMapValid.store(true, std::memory_order_release);
    return m_nodes;
}

HCNodeMap& HCTreeModel::nodes()
{
    return const_cast<HCNodeMap&>(std::as_const(*this).nodes());
}

void HCTreeModel::setNodes(HCNodeMap nodes)
{
    QMutexLocker lock(&m_nodeMapLock);
    m_nodes = std::move(nodes);
    m_nodeMapValid.store(true, std::memory_order_release);
}

void HCTreeModel::dropNodeMap()
{
    QMutexLocker lock(&m_nodeMapLock);
    m_nodes = {};
    m_nodeMapValid.store(false, std::memory_order_release);
}

VFNode* HCTreeModel::nodeForFullName(const QString& fullName) const
{
    // The window asks for the root first thing: no reason to make the map.
    if (fullName == QLatin1String("/") && m_root && !m_nodeMapValid.load(std::memory_order_acquire))
        return m_root.get();
    return nodes().value(fullName).get();
}

void HCTreeModel::addChild(VFNodePtr child, VFNode* parent)
{
    if (!child || !parent)
        return;
    if (!m_nodeMapValid.load(std::memory_order_acquire)) {
        QMutexLocker lock(&m_nodeMapLock);
        if (!m_nodeMapValid.load(std::memory_order_relaxed)) {
            parent->addChild(std::move(child));
            return;
        }
    }
    const QString fullName = HCRecord(child.get())->fullName();
    parent->addChild(child);
    m_nodes.insert(fullName, std::move(child));
}

void HCTreeModel::removeChild(VFNode* node)
{
    if (!node)
        return;
    VFNodePtr keep(node);
    if (!m_nodeMapValid.load(std::memory_order_acquire)) {
        QMutexLocker lock(&m_nodeMapLock);
        if (!m_nodeMapValid.load(std::memory_order_relaxed)) {
            node->removeFromParent();
            return;
        }
    }
    m_nodes.remove(HCRecord(node)->fullName());
    node->removeFromParent();
}

void HCTreeModel::calculateSizesForAllNodes() {}

namespace {
// What the comparison reads of a child, taken once per sort.
struct SortItem {
    QAnyStringView name;
    bool invisible;
    quint32 place;
};

// Names without case, as Qt compares them, with plain ASCII names (nearly
// all of them) compared here: a folder of a million names sorts in a blink.
template <typename A, typename B> int compareFolded(A a, B b)
{
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        char16_t ca = char16_t(QChar(a[i]).unicode());
        char16_t cb = char16_t(QChar(b[i]).unicode());
        if (ca >= 0x80 || cb >= 0x80)
            return QAnyStringView::compare(a.sliced(i), b.sliced(i), Qt::CaseInsensitive);
        if (ca >= u'A' && ca <= u'Z')
            ca += u'a' - u'A';
        if (cb >= u'A' && cb <= u'Z')
            cb += u'a' - u'A';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

template <typename View> constexpr bool isUtf8 = std::is_same_v<View, QUtf8StringView>;

int compareWithoutCase(QAnyStringView a, QAnyStringView b)
{
    return a.visit([b](auto x) {
        return b.visit([x](auto y) {
            if constexpr (isUtf8<decltype(x)> || isUtf8<decltype(y)>)
                return QAnyStringView::compare(x, y, Qt::CaseInsensitive);
            else
                return compareFolded(x, y);
        });
    });
}

bool itemLessThan(const SortItem& a, const SortItem& b, bool showInvisible)
{
    if (!showInvisible && a.invisible != b.invisible)
        return b.invisible;
    return compareWithoutCase(a.name, b.name) < 0;
}
}  // namespace

void HCTreeModel::sortChildrenOfNode(VFNode* node, bool showInvisible, bool recursively)
{
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    std::vector<VFNode*> pending{node};
    std::vector<SortItem> items;
    std::vector<quint32> order;
    auto less = [showInvisible](const SortItem& a, const SortItem& b) { return itemLessThan(a, b, showInvisible); };
    while (!pending.empty()) {
        VFNode* folder = pending.back();
        pending.pop_back();
        const HCEntryRecord* record = HCRecord(folder);
        if (!folder || (record && record->isLeaf()))
            continue;
        const int count = folder->numberOfChildren();
        if (count > 1) {
            items.clear();
            items.reserve(size_t(count));
            bool sorted = true;
            for (int i = 0; i < count; ++i) {
                const HCEntryRecord* r = HCRecord(folder->childAtIndex(i));
                items.push_back({r->nameView(), r->isInvisible(), quint32(i)});
                if (sorted && i > 0 && less(items[size_t(i)], items[size_t(i) - 1]))
                    sorted = false;
            }
            // Children that come in order (most archives list them so) stay
            // where they are; a stable sort would leave them so too.
            // Sorting also makes the folder every child's parent.
            if (!sorted) {
                std::stable_sort(items.begin(), items.end(), less);
                order.clear();
                order.reserve(items.size());
                for (const SortItem& item : items)
                    order.push_back(item.place);
                folder->reorderChildren(order);
            } else {
                for (int i = 0; i < count; ++i)
                    if (VFNode* child = folder->childAtIndex(i); child->parent() != folder)
                        child->setParent(folder);
            }
        }
        if (recursively)
            for (int i = 0; i < count; ++i)
                if (VFNode* child = folder->childAtIndex(i); child->numberOfChildren() > 0)
                    pending.push_back(child);
    }
}

void HCTreeModel::showOverwriteInfo(const QString& name, bool isArchiving, const QString& where)
{
    const QString title = isArchiving ? tr("Overwrite item in archive") : tr("Replace item on disk");
    const QString message =
        isArchiving
            ? tr("An item named \"%1\" already exists in this location in archive. Do you really want to overwrite it?")
            : tr("An item named \"%1\" already exists in this location on disk. Do you really want to replace it?");
    QString text = message.arg(name);
    // An item below the top is told with the folder it lies in.
    if (!where.isEmpty())
        text += u' ' + tr("It lies in the folder \"%1\" of the destination.").arg(where);
    NotificationCenter::defaultCenter().post(HCTreeModelOverwriteInfoNotification, this,
                                             {{"title", title}, {"message", text}, {"isArchiving", isArchiving}});
}

void HCTreeModel::showDefaultPreviewAppAlert(const QString& fileName)
{
    NotificationCenter::defaultCenter().post(HCTreeModelDefaultPreviewAppInfoNotification, this,
                                             {{"fileName", fileName}});
}

bool HCTreeModel::isDocumentClosing() const
{
    return m_document && m_document->isClosing();
}

bool HCTreeModel::isDocumentCancelling() const
{
    return m_document && m_document->isCancelling();
}

void HCTreeModel::performStatusInfo(const QString& text, bool wait)
{
    HCPerformOnMainThread(this, [this, text] { setStatusInfo(text); }, wait);
}

void HCTreeModel::waitWhileInfoPaused() const
{
    // A closing document never answers; its close waits for this worker.
    m_isInfoPaused.waitWhileSet([this] { return isDocumentClosing(); });
}
