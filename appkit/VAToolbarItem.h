#pragma once
// A toolbar item whose control view is validated by the control's target
// rather than by the item's own target.
//
// The item never owns its view: controls live as long as whoever made them,
// so taking an item out of a toolbar (or deleting it) leaves its control
// alive for the next item that shows it. The toolbar's widget for the item is
// a small holder that shows the view with the label under it, or, when the
// toolbar shows text only, a button for the item's menu form representation.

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
    // How the toolbar shows its items (the toolbar's display mode, resolved).
    enum class Presentation { IconAndLabel, IconOnly, LabelOnly };

    explicit VAToolbarItem(const QString& itemIdentifier, QObject* parent = nullptr);
    ~VAToolbarItem() override;

    QString itemIdentifier() const { return m_identifier; }
    QString label() const { return text(); }
    void setLabel(const QString& label);
    QString paletteLabel() const { return m_paletteLabel.isEmpty() ? text() : m_paletteLabel; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }

    // The item's view; not owned unless `owned` (spaces make their own).
    QWidget* view() const { return m_view; }
    void setView(QWidget* view, bool owned = false);

    // The target of an item without a control view.
    QObject* target() const { return m_target; }
    void setTarget(QObject* target) { m_target = target; }

    // Stands for the item when the toolbar shows text only; not owned. An
    // item with a view and no representation is not shown then.
    QAction* menuFormRepresentation() const { return m_menuForm; }
    void setMenuFormRepresentation(QAction* action);

    Presentation presentation() const { return m_presentation; }
    void setPresentation(Presentation presentation);

    virtual void validate();

signals:
    // The item's look changed (label, representation or presentation).
    void appearanceChanged();

protected:
    // The plain item's validation through its own target.
    void validateThroughTarget();
    QWidget* createWidget(QWidget* parent) override;
    void deleteWidget(QWidget* widget) override;

private:
    QString m_identifier;
    QString m_paletteLabel;
    QPointer<QWidget> m_view;
    bool m_ownsView = false;
    QPointer<QObject> m_target;
    QPointer<QAction> m_menuForm;
    Presentation m_presentation = Presentation::IconAndLabel;
};
