#pragma once
// A toolbar item whose control view is validated by the control's target
// rather than by the item's own target.

#include <QPointer>
#include <QWidgetAction>

#include <optional>

class VAToolbarItem;

// What a target may answer for the items it serves; both are optional.
class VAToolbarItemValidation {
public:
    virtual ~VAToolbarItemValidation() = default;
    // Sent for an item whose view is a control targeting this object; the
    // target enables the control's parts itself.
    virtual void validateViewInToolbarItem(VAToolbarItem* /*item*/) {}
    // Sent for other items that target this object: whether the item is
    // enabled, or nothing to leave it as it is.
    virtual std::optional<bool> validateToolbarItem(VAToolbarItem* /*item*/) { return std::nullopt; }
};

class VAToolbarItem : public QWidgetAction {
    Q_OBJECT
public:
    explicit VAToolbarItem(const QString& itemIdentifier, QObject* parent = nullptr);

    QString itemIdentifier() const { return m_identifier; }
    QString label() const { return text(); }
    void setLabel(const QString& label) { setText(label); }
    QString paletteLabel() const { return m_paletteLabel; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }

    // The item's view; the item owns it.
    QWidget* view() const { return defaultWidget(); }
    void setView(QWidget* view) { setDefaultWidget(view); }

    // The target of an item without a control view.
    QObject* target() const { return m_target; }
    void setTarget(QObject* target) { m_target = target; }

    // Stands for the item when the toolbar shows text only; not owned.
    QAction* menuFormRepresentation() const { return m_menuForm; }
    void setMenuFormRepresentation(QAction* action) { m_menuForm = action; }

    virtual void validate();

protected:
    // The plain item's validation through its own target.
    void validateThroughTarget();

private:
    QString m_identifier;
    QString m_paletteLabel;
    QPointer<QObject> m_target;
    QPointer<QAction> m_menuForm;
};
