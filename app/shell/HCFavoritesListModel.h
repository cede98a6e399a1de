#pragma once
// The favourites table of the preferences window: one row per folder, its
// name with the folder's icon and the path (home as "~") as tool tip. Rows
// are dragged inside the table under a private type; folders dropped from a
// file manager arrive as a URI list. The model only carries the drags: what
// a drop does is its owner's.

#include <QAbstractListModel>
#include <QStringList>

#include <functional>

inline const QString HCFavoritesDragType = QStringLiteral("application/x-halcyon-favorites-rows");

class HCFavoritesListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using InsertPaths = std::function<void(const QStringList& folders, int row)>;
    using MoveRows = std::function<void(const QList<int>& rows, int row)>;

    HCFavoritesListModel(InsertPaths insert, MoveRows move, QObject* parent = nullptr);

    void setPaths(const QStringList& paths);
    QStringList paths() const { return m_paths; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

    // The existing folders among the dropped URIs, in order.
    static QStringList droppedFolders(const QMimeData* data);
    // A drop onto a row goes above the row that follows it.
    static int dropRow(int row, const QModelIndex& parent, int count);

private:
    InsertPaths m_insert;
    MoveRows m_move;
    QStringList m_paths;
};
