#include "VAPromisedFilesMimeData.h"

#include <QDir>
#include <QTemporaryDir>

namespace {
const QString kUriList = QStringLiteral("text/uri-list");
}

VAPromisedFilesMimeData::VAPromisedFilesMimeData(Provider provider, const QString& parentFolder,
                                                 const QStringList& fileTypes)
    : m_provider(std::move(provider)), m_parentFolder(parentFolder), m_types(fileTypes)
{
}

QStringList VAPromisedFilesMimeData::formats() const
{
    return {kUriList};
}

bool VAPromisedFilesMimeData::hasFormat(const QString& mimeType) const
{
    return mimeType == kUriList;
}

const QList<QUrl>& VAPromisedFilesMimeData::produce() const
{
    if (m_urls)
        return *m_urls;
    m_urls.emplace();
    // The folder outlives the drag: the drop target copies from it afterwards.
    QTemporaryDir folder(QDir(m_parentFolder).filePath(QStringLiteral("VAPromised-XXXXXX")));
    if (!folder.isValid() || !m_provider)
        return *m_urls;
    folder.setAutoRemove(false);
    m_destination = folder.path();
    const QDir destination(m_destination);
    for (const QString& name : m_provider(QUrl::fromLocalFile(m_destination))) {
        // Names are single components in the folder; anything else is dropped.
        if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/'))
            continue;
        m_urls->append(QUrl::fromLocalFile(destination.filePath(name)));
    }
    return *m_urls;
}

QVariant VAPromisedFilesMimeData::retrieveData(const QString& mimeType, QMetaType /*type*/) const
{
    if (mimeType != kUriList)
        return {};
    QByteArray list;
    for (const QUrl& url : produce())
        list += url.toEncoded() + "\r\n";
    return list;
}
