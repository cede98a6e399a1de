#pragma once
// The Customize dialog of a toolbar: the items the delegate allows, the
// toolbar's items in order, and the buttons that add, remove and move them or
// bring back the default set; the display and size modes below. Every change
// reaches the toolbar at once, so the user sees it while choosing.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class VAToolbar;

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
