#pragma once
// The cell of the column browser: a left margin, the row's icon and name, the
// branch arrow of folders, and the rounded highlight of a folder that a drag
// rests on. Editing happens in a VABrowserCellEditor placed over the name.

#include "VALineBreakMode.h"

#include <QStyledItemDelegate>

#include <memory>

class VABrowserCellData;

class VABrowserCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VABrowserCell(QObject* parent = nullptr);

    int lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(int mode) { m_lineBreakMode = mode; }

    // The per-row record this cell class draws; subclasses that keep more per
    // row return their own subclass.
    virtual std::unique_ptr<VABrowserCellData> makeCellData() const;

    static bool isDragHighlighted(const QModelIndex& index);

    static QSizeF branchImageSize();
    static constexpr qreal kLeftMargin = 6.0;
    static constexpr qreal kImageGap = 2.0;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // The column hands the typed name to the browser's delegate; the model is
    // never written.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the name is edited within a row's frame.
    QRectF editingFrame(const QRectF& frame, const VABrowserCellData& cell, const QFont& font) const;

    // A name drawn cut short has the whole name as its tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    // Draws one row; subclasses with rows of another kind draw those here.
    virtual void drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const VABrowserCellData& cell) const;
    void drawBranchArrow(QPainter* painter, const QRectF& area, const QColor& color) const;
    QRectF centredIfTruncating(const QRectF& frame, const QFont& font) const;
    // Whether the row draws its name cut short; a row of another kind says
    // what it draws.
    virtual bool isNameCut(const QStyleOptionViewItem& option, const VABrowserCellData& cell) const;

    // The parts of a row, left to right: the margin, then the image, the name
    // and the branch arrow of a folder within the text frame.
    struct RowParts {
        QRectF margin;
        QRectF frame;      // the row less its margin
        QRectF textFrame;  // centred in the frame for one line
        QRectF imageArea;
        QRectF name;
        QRectF branchArea;
    };
    RowParts rowParts(const QRectF& row, const VABrowserCellData& cell, const QFont& font) const;

private:
    int m_lineBreakMode = VALineBreakByWordWrapping;
};
