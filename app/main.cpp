// Halcyon: the arguments are files to open, as a desktop entry's %F passes
// them. A second start hands them to the running process and ends.
#include "FontCatalogWarmUp.h"
#include "HCApplication.h"
#include "HCDocController.h"
#include "MainMenu.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QUrl>

int main(int argc, char** argv)
{
    // On the second core while the application and its first windows are made.
    FontCatalogWarmUp fonts;
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName("Halcyon");
    QApplication::setOrganizationDomain("vantor.com");

    QStringList files;
    for (const QString& argument : QApplication::arguments().mid(1))
        files << (argument.startsWith("file://") ? QUrl(argument).toLocalFile() : argument);

    // Before any window: a second start only hands its files over, and ends
    // once the running Halcyon has taken them on. (Without a session bus each
    // start runs on its own, with a scratch folder of its own that no other
    // start sweeps while it runs.)
    SingleInstance instance;
    if (instance.claimOrHandOver(files) == SingleInstance::Role::HandedOver)
        return 0;
    // The files a running Halcyon did not take, as it quit meanwhile.
    files = instance.remainingFiles();

    HCApplication app;
    HCDocController controller;
    app.setDelegate(&controller);
    MainMenu mainMenu;
    controller.setMainMenu(&mainMenu);
    controller.awakeFromNib();
    // Files of later starts open in turn, after any open that is asking a
    // question; those that came before the controller was ready waited.
    app.receiveHandOvers(instance);

    mainMenu.show();
    return app.run(files);
}
