#pragma once
// The in-place name editor of the icon, list and search views: a line editor
// filtered by the view's formatter that also ends its editing, keeping the
// text, when its window posts VAAbortEditingNotification.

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

private:
    QPointer<QValidator> m_formatter;
};
