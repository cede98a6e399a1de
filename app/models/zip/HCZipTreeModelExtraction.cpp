// The ZIP side of extraction requests: the work list.
#include "HCZipTreeModel.h"

#include "HCFreeName.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>

#include <vector>

// Each entry is listed under its index with [path on disk, modification time
// in seconds, partner index], the partner left out when there is none; folders
// too, so that their dates and metadata are set once their contents are out.
// A million entries make a large list: the path is kept in UTF-8 (half the
// bytes; it reads back as text), and nothing is kept that says nothing.
void HCZipTreeModel::prepareExtractedNodesWithNodes(const QList<VFNodePtr>& nodes, const QString& destination)
{
    listExtractedNodes(nodes, destination, [](const HCEntryRecord& record, const QString& path, std::optional<qint64> seconds) {
        const qint64 time = seconds ? *seconds : QDateTime::currentSecsSinceEpoch();
        const qint64 partner = record.indexOfResFork();
        QByteArray bytes = path.toUtf8();
        // Converted with room for the worst case: the list keeps only the bytes.
        bytes.squeeze();
        return partner == -1 ? QVariantList{bytes, time} : QVariantList{bytes, time, partner};
    });
}
