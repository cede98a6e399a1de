#pragma once
// The demo's browser delegate over a DemoNode tree: rows and cells, renames,
// promised-file drags out, file drops in and a contextual menu. It counts
// what it is asked so the tests can check the browser's traffic.

#include "DemoTree.h"

#include "VABrowserDelegate.h"

#include <QObject>
#include <QStringList>

class DemoBrowserDelegate : public QObject,
                            public VABrowserDelegate,
                            public VABrowserPromisedFileTypesWriting,
                            public VABrowserPromisedFilesProviding {
    Q_OBJECT
public:
    explicit DemoBrowserDelegate(DemoNode* root, QObject* parent = nullptr);

    DemoNode* root() const { return m_root; }
    DemoNode* nodeForColumn(VABrowser* browser, int column) const;

    int browserNumberOfRowsInColumn(VABrowser* browser, int column) override;
    void browserWillDisplayCell(VABrowser* browser, VABrowserCellData& cell, int row, int column) override;
    Qt::DropAction browserValidateDrop(VABrowser* browser, const QDropEvent& info, int column, int row) override;
    bool browserAcceptDrop(VABrowser* browser, const QDropEvent& info, int column, int row) override;
    void browserSetObjectValue(VABrowser* browser, const QString& value, const QString& columnPath, int row) override;
    void browserPathDidChange(const Notification& notification) override;
    void viewNeedsUpdateForContextualMenu(VABrowser* browser, QMenu* menu) override;
    void viewDraggingEntered(const Notification& notification) override;
    void viewDraggingExited(const Notification& notification) override;
    bool browserWritePromisedFileTypes(VABrowser* browser, QStringList& types, const QModelIndexList& cells,
                                       int column) override;
    QStringList browserNamesOfPromisedFilesDroppedAtDestination(VABrowser* browser, const QUrl& destination) override;

    // What the browser asked, for the tests and the demo's status line.
    int cellsFilled = 0;
    int pathChanges = 0;
    QString lastPath;
    struct Commit {
        QString value;
        QString columnPath;
        int row;
    };
    QList<Commit> commits;
    struct DropQuestion {
        int column;
        int row;
    };
    QList<DropQuestion> validations;
    QList<DropQuestion> drops;
    int enteredNotes = 0;
    int exitedNotes = 0;
    QStringList draggedPaths;
    QList<QUrl> promiseDestinations;
    bool refuseDrops = false;
    bool reloadOnCommit = false;
    bool menuHasItems = true;
    int menusFilled = 0;

signals:
    void pathChanged(const QString& path);

private:
    DemoNode* dropFolder(VABrowser* browser, int column, int row) const;

    DemoNode* m_root;
};
