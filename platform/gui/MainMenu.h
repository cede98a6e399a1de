#pragma once
// The main menu "HCMainMenu" and the small window that carries it while the
// application runs. Document windows show the same menus in their own menu
// bar (installInto), so each command exists once. Items name the slot they
// call through the "selector" property and carry their "tag"; the application
// object routes and validates them. Closing this window quits.

#include <QMainWindow>

#include <memory>

namespace Ui {
class HCMainMenu;
}
class QMenu;

class MainMenu : public QMainWindow {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);
    ~MainMenu() override;

    // The top-level menus, in menu-bar order.
    QList<QMenu*> menus() const;
    QAction* action(const QString& objectName) const;
    QMenu* menu(const QString& objectName) const;
    // Puts the same menus into another window's menu bar.
    void installInto(QMainWindow* window) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::HCMainMenu> m_ui;
};
