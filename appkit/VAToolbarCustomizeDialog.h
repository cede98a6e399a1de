#pragma once
// The Customize dialog of a toolbar: the items the delegate allows, the
// toolbar's items in order, and the buttons that add, remove and move them or
// bring back the default set; the display and size modes below. Items are
// also dragged: from the available ones into place among the toolbar's (or
// onto the toolbar itself), within the toolbar's to move them, and out of
// them to remove them. Every change reaches the toolbar at once, so the user
// sees it while choosing.

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QListWidget;
class QMimeData;
class QPushButton;
class VAToolbar;

// What a dragged toolbar item carries: its identifier, and its place on the
// toolbar when it comes from there.
extern const QString VAToolbarItemMimeType;
extern const QString VAToolbarItemIndexMimeType;

class VAToolbarCustomizeDialog : public QDialog {
    Q_OBJECT
public:
    explicit VAToolbarCustomizeDialog(VAToolbar* toolbar);

    QListWidget* allowedList() const { return m_allowed; }
    QListWidget* toolbarList() const { return m_current; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* upButton() const { return m_up; }
    QPushButton* downButton() const { return m_down; }
    QPushButton* defaultsButton() const { return m_defaults; }
    QComboBox* displayModeBox() const { return m_display; }
    QCheckBox* smallSizeBox() const { return m_small; }

    void reload();

    // A dragged item dropped at `row` of one of the two lists (the toolbar's
    // count: at the end); false when it changes nothing.
    bool dropItem(const QMimeData* data, QListWidget* list, int row);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void add();
    void remove();
    void move(int by);
    void useDefaults();
    void updateButtons();

    VAToolbar* m_toolbar;
    QListWidget* m_allowed;
    QListWidget* m_current;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_defaults;
    QComboBox* m_display;
    QCheckBox* m_small;
};
