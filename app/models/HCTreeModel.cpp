#include "HCTreeModel.h"

#include "HCDocController.h"
#include "HCDocument.h"
#include "HCMainThread.h"
#include "HCPrefsModel.h"
#include "NotificationCenter.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

HCTreeModel::HCTreeModel(HCDocument* document)
    : m_document(document)
{
    if (HCPrefsModel* prefs = preferences())
        m_showInvisibleFiles = prefs->showInvisibleFiles();
}

HCTreeModel::~HCTreeModel() = default;

HCPrefsModel* HCTreeModel::preferences() const
{
    HCDocController* controller = HCDocController::sharedController();
    return controller ? controller->preferences() : nullptr;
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
    m_statusInfo = statusInfo;
    NotificationCenter::defaultCenter().post(HCDocumentModelsStatusInfoChangedNotification, this);
    // Each line re-enables per-entry lines one second after itself.
    QTimer::singleShot(1000, this, [this] { enableStatusInfoUpdate(); });
}

void HCTreeModel::setShowInvisibleFiles(bool show)
{
    m_showInvisibleFiles = show;
    NotificationCenter::defaultCenter().post(HCTreeModelShowInvisibleFilesChangedNotification, this);
}

void HCTreeModel::addChild(VFNodePtr child, VFNode* parent)
{
    if (!child || !parent)
        return;
    const QString fullName = HCRecord(child.get())->fullName();
    parent->addChild(child);
    m_nodes.insert(fullName, std::move(child));
}

void HCTreeModel::removeChild(VFNode* node)
{
    if (!node)
        return;
    VFNodePtr keep(node);
    m_nodes.remove(HCRecord(node)->fullName());
    node->removeFromParent();
}

void HCTreeModel::calculateSizesForAllNodes() {}

namespace {
bool nodeLessThan(const VFNode* a, const VFNode* b, bool showInvisible)
{
    const HCEntryRecord* ra = HCRecord(a);
    const HCEntryRecord* rb = HCRecord(b);
    if (!showInvisible && ra->isInvisible() != rb->isInvisible())
        return rb->isInvisible();
    return QStringView(ra->nameView()).compare(rb->nameView(), Qt::CaseInsensitive) < 0;
}
}  // namespace

void HCTreeModel::sortChildrenOfNode(VFNode* node, bool showInvisible, bool recursively)
{
    // A stack, not recursion: archives can nest deeper than a thread's stack.
    std::vector<VFNode*> pending{node};
    while (!pending.empty()) {
        VFNode* folder = pending.back();
        pending.pop_back();
        const HCEntryRecord* record = HCRecord(folder);
        if (!folder || (record && record->isLeaf()))
            continue;
        const QList<VFNodePtr> children = folder->children();
        if (children.size() > 1) {
            QList<VFNodePtr> sorted = children;
            // Stable, so that names equal but for case keep the order they had.
            std::stable_sort(sorted.begin(), sorted.end(), [showInvisible](const VFNodePtr& a, const VFNodePtr& b) {
                return nodeLessThan(a.get(), b.get(), showInvisible);
            });
            folder->removeAllChildren();
            folder->insertChildren(sorted, 0);
        }
        if (recursively)
            for (const VFNodePtr& child : children)
                if (child->numberOfChildren() > 0)
                    pending.push_back(child.get());
    }
}

void HCTreeModel::showOverwriteInfo(const QString& name, bool isArchiving)
{
    const QString title = isArchiving ? tr("Overwrite item in archive") : tr("Replace item on disk");
    const QString message =
        isArchiving
            ? tr("An item named \"%1\" already exists in this location in archive. Do you really want to overwrite it?")
            : tr("An item named \"%1\" already exists in this location on disk. Do you really want to replace it?");
    NotificationCenter::defaultCenter().post(
        HCTreeModelOverwriteInfoNotification, this,
        {{"title", title}, {"message", message.arg(name)}, {"isArchiving", isArchiving}});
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
    while (m_isInfoPaused && !isDocumentClosing())
        QThread::msleep(500);
}
