/*
 * Builds the in-place name editor for a view's cells, and settles their font, row height and tool
 * tips. The stock line editor gets the formatter, if one is set, and an observer that ends the
 * editing when its window asks for that. Painting and size hints in the base class go through
 * initStyleOption, as does the tool tip test here, so the cell font set there reaches all three
 * and the measured width matches the drawn one.
 */
#include "HCNameEditDelegate.h"

#include "HCNameEditFormatter.h"

#include "NotificationCenter.h"
#include "VABrowserCellEditor.h"
#include "VAToolTip.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLineEdit>
#include <QStyle>

HCNameEditDelegate::HCNameEditDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QWidget* HCNameEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // An editor that is not a line edit goes back as the base class made it, without formatter or
    // observer.
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return editor;
    if (m_formatter) {
        line->setValidator(m_formatter);
        HCNameEditFormatter::follow(line);
    }
    // The observer's closure can outlive the editor; the guarded pointer turns null when the field
    // is destroyed, and the notification is then ignored.
    QPointer<QLineEdit> guarded(line);
    // The signals are not const, but createEditor is.
    auto* self = const_cast<HCNameEditDelegate*>(this);
    NotificationCenter::defaultCenter().addObserver(line, VAAbortEditingNotification, nullptr,
                                                    [self, guarded](const Notification& note) {
                                                        if (!guarded || note.object != guarded->window())
                                                            return;
                                                        // As Return: the typed name is committed.
                                                        emit self->commitData(guarded);
                                                        // Closing comes after committing, because the view
                                                        // reads the text from the open editor; NoHint keeps
                                                        // it from opening another one.
                                                        emit self->closeEditor(guarded, NoHint);
                                                    });
    return line;
}

QSize HCNameEditDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (m_rowHeight > 0)
        size.setHeight(m_rowHeight);
    return size;
}

bool HCNameEditDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Where the style draws the text, less the margins it keeps inside.
    const QWidget* widget = opt.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // The margin counts on both sides: with a frame margin of 2 it is 3, so a text rectangle of
    // 100 pixels leaves room for 94.
    const qreal room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget).width() - 2 * margin;
    const bool cut = QFontMetricsF(opt.font).horizontalAdvance(opt.text) > room;
    VAShowToolTipForCutText(*event, view->viewport(), opt.rect, opt.text, cut);
    return true;
}

void HCNameEditDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // A mask of 0 means that no attribute of the font was ever set, so the view's own font stays.
    if (m_cellFont.resolveMask() != 0) {
        option->font = m_cellFont;
        // The option carries its metrics apart from its font; both must change together, or text
        // would be laid out with the old font's sizes.
        option->fontMetrics = QFontMetrics(m_cellFont);
    }
}
