/*
 * Shows a list of folder paths as rows and turns drags and drops into calls to two callbacks. A
 * drag inside the table travels as row numbers packed by mimeData. On a drop, dropMimeData checks
 * the offer with canDropMimeData, finds the target with dropRow and calls m_move or m_insert. The
 * rows change only through setPaths, so the owner has to call it after acting on a callback, or
 * the view keeps the old order.
 */
#include "HCFavoritesListModel.h"

#include <QDataStream>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

HCFavoritesListModel::HCFavoritesListModel(InsertPaths insert, MoveRows move, QObject* parent)
    : QAbstractListModel(parent), m_insert(std::move(insert)), m_move(std::move(move))
{
}

void HCFavoritesListModel::setPaths(const QStringList& paths)
{
    beginResetModel();
    m_paths = paths;
    endResetModel();
}

int HCFavoritesListModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent reports zero and the list stays flat.
    return parent.isValid() ? 0 : int(m_paths.size());
}

QVariant HCFavoritesListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_paths.size())
        return {};
    const QString path = m_paths.at(index.row());
    switch (role) {
    case Qt::DisplayRole: {
        const QString name = QFileInfo(path).fileName();
        // The root folder "/" has no file name, so its whole path is shown instead.
        return name.isEmpty() ? path : name;
    }
    case Qt::DecorationRole: {
        static QFileIconProvider icons;
        return icons.icon(QFileInfo(path)).pixmap(16, 16);
    }
    case Qt::ToolTipRole: {
        const QString home = QDir::homePath();
        if (path == home)
            return QStringLiteral("~");
        // The slash is part of the test so that with home "/home/user" the folder "/home/user2" is
        // left alone, while "/home/user/Music" becomes "~/Music".
        if (path.startsWith(home + u'/'))
            return u'~' + path.mid(home.size());
        return path;
    }
    default:
        return {};
    }
}

Qt::ItemFlags HCFavoritesListModel::flags(const QModelIndex& index) const
{
    // An invalid index stands for the space outside the rows. It must accept drops too, or nothing
    // could be dropped between rows or into an empty table.
    const Qt::ItemFlags base = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QStringList HCFavoritesListModel::mimeTypes() const
{
    return {HCFavoritesDragType, QStringLiteral("text/uri-list")};
}

QMimeData* HCFavoritesListModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    // Each row is taken once and the numbers are sorted, so the receiver gets them in table order
    // however they were selected.
    for (const QModelIndex& index : indexes)
        if (index.isValid() && !rows.contains(index.row()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    QByteArray encoded;
    QDataStream stream(&encoded, QIODevice::WriteOnly);
    stream << rows;
    auto* data = new QMimeData;
    data->setData(HCFavoritesDragType, encoded);
    return data;
}

Qt::DropActions HCFavoritesListModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions HCFavoritesListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

QStringList HCFavoritesListModel::droppedFolders(const QMimeData* data)
{
    QStringList folders;
    if (!data)
        return folders;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir())
            folders << QDir::cleanPath(url.toLocalFile());
    return folders;
}

int HCFavoritesListModel::dropRow(int row, const QModelIndex& parent, int count)
{
    // With 5 rows, a drop between rows at 2 gives 2, a drop onto row 2 gives 3, and a drop onto
    // the last row or the empty space gives 5, the end.
    if (row >= 0)
        return std::min(row, count);
    if (parent.isValid())
        return std::min(parent.row() + 1, count);
    return count;
}

bool HCFavoritesListModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                           const QModelIndex&) const
{
    if (!data)
        return false;
    if (data->hasFormat(HCFavoritesDragType))
        return action == Qt::MoveAction;
    // One folder among the dropped items is enough; droppedFolders leaves the others out again
    // when the drop is carried out.
    return action == Qt::CopyAction && !droppedFolders(data).isEmpty();
}

bool HCFavoritesListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                        const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const int at = dropRow(row, parent, int(m_paths.size()));
    if (data->hasFormat(HCFavoritesDragType)) {
        QList<int> rows;
        QDataStream stream(data->data(HCFavoritesDragType));
        stream >> rows;
        if (stream.status() != QDataStream::Ok)
            return false;
        // The target counts the rows as they stand before the move, with the dragged ones still in
        // place.
        if (m_move)
            m_move(rows, at);
        // The owner has rearranged the rows: nothing is left to remove.
        return false;
    }
    if (m_insert)
        m_insert(droppedFolders(data), at);
    return true;
}
