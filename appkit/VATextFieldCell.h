#pragma once
// A text cell for list and table columns: its own line-break mode, with one
// truncated line centred vertically in the row.

#include "VALineBreakMode.h"

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

#include <optional>

class VATextFieldCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit VATextFieldCell(QObject* parent = nullptr);

    int lineBreakMode() const { return m_lineBreakMode; }
    void setLineBreakMode(int mode) { m_lineBreakMode = mode; }

    // Without a font of its own the cell draws in the model's or the view's font.
    std::optional<QFont> font() const { return m_font; }
    void setFont(const QFont& font) { m_font = font; }

    bool isEditable() const { return m_editable; }
    void setEditable(bool editable) { m_editable = editable; }

    // Text colour when not selected; the palette's text colour when unset.
    std::optional<QColor> textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }

    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws) { m_drawsBackground = draws; }
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the text of a frame goes once truncated modes are centred.
    QRectF textFrameForFrame(const QRectF& frame, const QFont& font) const;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
    // Everything inside the cell's background; subclasses draw in front of it.
    virtual void drawInterior(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                              const QRectF& frame) const;
    // The frame an editor gets; subclasses keep their decorations out of it.
    virtual QRectF editingFrame(const QStyleOptionViewItem& option, const QModelIndex& index) const;

private:
    int m_lineBreakMode = VALineBreakByWordWrapping;
    std::optional<QFont> m_font;
    bool m_editable = true;
    std::optional<QColor> m_textColor;
    bool m_drawsBackground = false;
    QColor m_backgroundColor = Qt::white;
};
