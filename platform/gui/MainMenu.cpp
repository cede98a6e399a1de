/*
 * Builds the menus from the generated form, has the application wire them, and lends them to other
 * windows. The form is set up before menus() is called, since that list is read from its menu bar.
 */
#include "MainMenu.h"

#include "Application.h"
#include "ui_HCMainMenu.h"

#include <QCloseEvent>
#include <QMenuBar>

MainMenu::MainMenu(QWidget* parent)
    : QMainWindow(parent)
    , m_ui(std::make_unique<Ui::HCMainMenu>())
{
    m_ui->setupUi(this);
    if (Application* app = Application::instance())
        for (QMenu* m : menus())
            app->wireMenu(m);
}

MainMenu::~MainMenu() = default;

QList<QMenu*> MainMenu::menus() const
{
    QList<QMenu*> result;
    for (QAction* a : m_ui->menuBar->actions())
        if (a->menu())
            result << a->menu();
    return result;
}

QAction* MainMenu::action(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

QMenu* MainMenu::menu(const QString& objectName) const
{
    return findChild<QMenu*>(objectName);
}

void MainMenu::installInto(QMainWindow* window) const
{
    // addMenu() does not take ownership: the menus stay with this object, which has to outlive
    // their use in the other window.
    for (QMenu* m : menus())
        window->menuBar()->addMenu(m);
}

void MainMenu::closeEvent(QCloseEvent* event)
{
    // Closing the menu's window is quitting; the application closes it when
    // termination completes.
    event->ignore();
    if (Application* app = Application::instance())
        app->terminate(app);
}
