#include "HCNameEditDelegate.h"

#include "HCNameEditFormatter.h"

#include "NotificationCenter.h"
#include "VABrowserCellEditor.h"

#include <QLineEdit>

HCNameEditDelegate::HCNameEditDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QWidget* HCNameEditDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const
{
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return editor;
    if (m_formatter) {
        line->setValidator(m_formatter);
        HCNameEditFormatter::follow(line);
    }
    QPointer<QLineEdit> guarded(line);
    auto* self = const_cast<HCNameEditDelegate*>(this);
    NotificationCenter::defaultCenter().addObserver(line, VAAbortEditingNotification, nullptr,
                                                    [self, guarded](const Notification& note) {
                                                        if (!guarded || note.object != guarded->window())
                                                            return;
                                                        // As Return: the typed name is committed.
                                                        emit self->commitData(guarded);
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

void HCNameEditDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    if (m_cellFont.resolveMask() != 0) {
        option->font = m_cellFont;
        option->fontMetrics = QFontMetrics(m_cellFont);
    }
}
