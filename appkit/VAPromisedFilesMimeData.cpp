#include "VAPromisedFilesMimeData.h"

#include <QDir>
#include <QDrag>
#include <QPointer>
#include <QTemporaryDir>

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}

VAPromisedFilesMimeData::VAPromisedFilesMimeData(Provider provider, const QString& parentFolder,
                                                 const QStringList& fileTypes, const QStringList& plannedNames)
    : m_provider(std::move(provider)), m_parentFolder(parentFolder), m_types(fileTypes), m_plannedNames(plannedNames)
{
}

VAPromisedFilesMimeData::~VAPromisedFilesMimeData()
{
    removeUnusedDestination();
}

Qt::DropAction VAPromisedFilesMimeData::execDrag(QDrag* drag, Qt::DropActions actions,
                                                 const std::function<Qt::DropAction(QDrag*)>& run)
{
    // The platform may dispose of the drag and its data once it has ended.
    QPointer<VAPromisedFilesMimeData> promised = qobject_cast<VAPromisedFilesMimeData*>(drag->mimeData());
    const Qt::DropAction action = run ? run(drag) : drag->exec(actions);
    if (promised)
        promised->dragEnded(action);
    return action;
}

void VAPromisedFilesMimeData::dragEnded(Qt::DropAction action)
{
    if (m_state != State::Dragging)
        return;
    m_state = action == Qt::IgnoreAction ? State::Abandoned : State::Dropped;
    if (m_state == State::Abandoned)
        removeUnusedDestination();
}

void VAPromisedFilesMimeData::removeUnusedDestination()
{
    // Only the folder this drag made, and only while it holds nothing: also
    // after a drop whose files could not be made (the extraction failed or
    // was cancelled), which hands the target nothing to copy.
    if (!m_destination.isEmpty() && (!m_urls || m_urls->isEmpty()))
        QDir().rmdir(m_destination);
}

QStringList VAPromisedFilesMimeData::formats() const
{
    return {kUriList};
}

bool VAPromisedFilesMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == kUriList;
}

bool VAPromisedFilesMimeData::makeDestination() const
{
    if (!m_destination.isEmpty())
        return true;
    // The folder outlives the drag: the drop target copies from it afterwards.
    QDir().mkpath(m_parentFolder);
    QTemporaryDir folder(QDir(m_parentFolder).filePath(QStringLiteral("VAPromised-XXXXXX")));
    if (!folder.isValid())
        return false;
    folder.setAutoRemove(false);
    m_destination = folder.path();
    return true;
}

QList<QUrl> VAPromisedFilesMimeData::urlsFor(const QStringList& names) const
{
    QList<QUrl> urls;
    const QDir destination(m_destination);
    for (const QString& name : names) {
        // Names are single components in the folder; anything else is dropped.
        if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/'))
            continue;
        urls.append(QUrl::fromLocalFile(destination.filePath(name)));
    }
    return urls;
}

const QList<QUrl>& VAPromisedFilesMimeData::produce() const
{
    if (m_urls)
        return *m_urls;
    m_urls.emplace();
    if (!makeDestination() || !m_provider)
        return *m_urls;
    *m_urls = urlsFor(m_provider(QUrl::fromLocalFile(m_destination)));
    return *m_urls;
}

QVariant VAPromisedFilesMimeData::retrieveData(const QString& mimeType, QMetaType /*type*/) const
{
    if (mimeType != kUriList || m_state == State::Abandoned)
        return {};
    QList<QUrl> urls;
    if (m_state == State::Dropped)
        urls = produce();
    else if (!m_plannedNames.isEmpty() && makeDestination())
        urls = urlsFor(m_plannedNames);
    QByteArray list;
    for (const QUrl& url : urls)
        list += url.toEncoded() + "\r\n";
    return list;
}
