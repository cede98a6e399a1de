#pragma once
// The cells of the list and search views: their in-place name editor, a line
// editor filtered by the view's formatter that also ends its editing, keeping
// the text, when its window posts VAAbortEditingNotification; and the whole
// text of a cell drawn cut short as its tool tip.

#include <QPointer>
#include <QStyledItemDelegate>
#include <QValidator>

class HCNameEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HCNameEditDelegate(QObject* parent = nullptr);

    QValidator* formatter() const { return m_formatter; }
    void setFormatter(QValidator* formatter) { m_formatter = formatter; }

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The height of every row (0: the style's) and the font of the cells'
    // text (unset: the view's).
    int rowHeight() const { return m_rowHeight; }
    void setRowHeight(int height) { m_rowHeight = height; }
    QFont cellFont() const { return m_cellFont; }
    void setCellFont(const QFont& font) { m_cellFont = font; }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // A text drawn cut short has the whole text as its tool tip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    QPointer<QValidator> m_formatter;
    int m_rowHeight = 0;
    QFont m_cellFont;
};
