#pragma once
// A column browser: one VABrowserMatrix per column, laid side by side in a
// horizontally scrolling area. Each column shows the children of the folder
// selected in the column before it; rows and cells come from the delegate.
// On top of the plain browser it keeps one row height, in-place renaming
// through a formatter, drag and drop with spring-loaded folders, a contextual
// menu and a path-change notification.

#include "VABrowserDelegate.h"
#include "VADelegatePointer.h"

#include <QFrame>
#include <QPointer>

#include <functional>
#include <vector>

class QScrollArea;
class QValidator;
class VABrowserCell;
class VABrowserCellData;
class VABrowserMatrix;

// Object: the browser; no user info.
extern const QString VABrowserPathDidChangeNotification;
extern const QString VABrowserDraggingEnteredNotification;
extern const QString VABrowserDraggingExitedNotification;

class VABrowser : public QFrame {
    Q_OBJECT
public:
    explicit VABrowser(QWidget* parent = nullptr);
    ~VABrowser() override;

    // The type of dropped files (a URI list); the one type columns take.
    static QString filenamesDragType();

    // Not owned. Setting it loads column 0.
    void setDelegate(VABrowserDelegate* delegate);
    VABrowserDelegate* delegate() const { return m_delegate.get(); }

    // The class of new columns and of the cell that draws them.
    template <class Matrix>
    void setMatrixClass()
    {
        setMatrixFactory([](VABrowser* browser) -> VABrowserMatrix* { return new Matrix(browser); });
    }
    void setMatrixFactory(std::function<VABrowserMatrix*(VABrowser*)> factory);
    template <class Cell>
    void setCellClass()
    {
        setCellPrototype(new Cell);
    }
    // Takes ownership; every column draws with it.
    void setCellPrototype(VABrowserCell* cell);
    VABrowserCell* cellPrototype() const { return m_cellPrototype; }

    // Columns.
    void loadColumnZero();
    void addColumn();
    void reloadColumn(int column);
    int lastColumn() const { return int(m_columns.size()) - 1; }
    // Removes the columns after `column`.
    void setLastColumn(int column);
    VABrowserMatrix* matrixInColumn(int column) const;
    int columnOfMatrix(const VABrowserMatrix* matrix) const;
    int selectedColumn() const;
    int selectedRowInColumn(int column) const;
    QModelIndex selectedCell() const;
    QModelIndexList selectedCells() const;
    VABrowserCellData* loadedCellAtRow(int row, int column) const;
    static VABrowserCellData* cellForIndex(const QModelIndex& cell);
    void setAllowsMultipleSelection(bool allows);
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }

    // Paths: the separator, then the selected names of the columns joined by it.
    QString pathSeparator() const { return m_pathSeparator; }
    void setPathSeparator(const QString& separator) { m_pathSeparator = separator; }
    QString path() const;
    // The path of the folder column `column` shows; the separator for column 0.
    QString pathToColumn(int column) const;
    // Selects the path's components column by column and announces a changed
    // path; false when a component is not found (the browser stops there).
    bool setPath(const QString& path);

    // Geometry and scrolling.
    int widthOfColumn(int column) const;
    void setColumnWidth(int width);
    QRect frameOfColumn(int column) const;
    int columnContentWidthForColumnWidth(int width) const;
    void scrollColumnToVisible(int column);
    // Moves the columns left, showing those to the right.
    void scrollColumnsLeftBy(int count);
    void scrollColumnsRightBy(int count);
    QScrollArea* columnArea() const { return m_scrollArea; }

    qreal rowHeight() const { return m_rowHeight; }
    // Every column but the last gets the height at once; the caller reloads.
    void setRowHeight(qreal height);
    bool isEditable() const { return m_editable; }
    void setEditable(bool editable);
    QValidator* formatter() const { return m_formatter; }
    // Not owned; only columns added from now on use it.
    void setFormatter(QValidator* formatter);
    // Starts renaming the selected cell; throws VABrowserIllegalEditColumnAndRow
    // for any other cell.
    void editColumn(int column, int row, bool select);

    // The browser takes drags of these types; its columns take dropped files.
    void registerForDraggedTypes(const QStringList& types);
    QStringList registeredDraggedTypes() const { return m_draggedTypes; }
    // Where promised files are made when a drop target asks for them.
    QString promisedFilesFolder() const { return m_promisedFilesFolder; }
    void setPromisedFilesFolder(const QString& folder) { m_promisedFilesFolder = folder; }

    // Called by the columns.
    void columnDidSendAction(VABrowserMatrix* matrix);
    void announcePathChange(const QString& previousPath);
    void backgroundClicked();
    // Scrolls the column area when a drag is near its left or right edge.
    void autoscrollForDragAt(const QPoint& globalPosition);

signals:
    // The selection changed through a click or key.
    void action(VABrowser* browser);
    // A double click in a column.
    void doubleAction(VABrowser* browser);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VABrowserMatrix* makeColumn();
    void updateKeyColumn();
    void removeColumnsAfter(int column);
    void layoutColumns();
    void prepareColumnsForDrop();
    // A drag over the area beside the columns goes to the deepest column that
    // takes it, below its last cell; -1 when none does.
    int columnTakingDropBesideColumns(const QDropEvent& event, Qt::DropAction* operation);
    void endDragBesideColumns();
    int rowWithStringValue(VABrowserMatrix* matrix, const QString& name) const;

    VADelegatePointer<VABrowserDelegate> m_delegate;
    std::function<VABrowserMatrix*(VABrowser*)> m_matrixFactory;
    VABrowserCell* m_cellPrototype = nullptr;
    QScrollArea* m_scrollArea = nullptr;
    QWidget* m_content = nullptr;
    std::vector<VABrowserMatrix*> m_columns;

    QString m_pathSeparator = QStringLiteral("/");
    int m_columnWidth = 200;
    qreal m_rowHeight = 18.0;
    bool m_editable = false;
    QPointer<QValidator> m_formatter;
    bool m_allowsMultipleSelection = true;
    QStringList m_draggedTypes;
    QString m_promisedFilesFolder;
    // The column that a drag beside the columns drops into, and its operation.
    QPointer<VABrowserMatrix> m_besideColumnsTarget;
    Qt::DropAction m_besideColumnsOperation = Qt::IgnoreAction;
};
