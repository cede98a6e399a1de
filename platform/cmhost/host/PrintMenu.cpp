/*
 * Prints the menu for some files as indented text. A session is opened on the plug-ins and the
 * absolute paths, its submenus are filled within the default limits, and the tree is then walked
 * recursively before the session closes.
 */
#include "PrintMenu.h"

#include "MenuRow.h"
#include "MenuSession.h"
#include "PlugInFailures.h"

#include <QFileInfo>

namespace {

void printItems(const cm::MenuRef& menu, int depth, QTextStream& out)
{
    for (const auto& item : menu->items) {
        const uint flags = rowFlags(*item);
        out << QString(depth * 2, QLatin1Char(' '));
        if (flags & MenuRow::Separator) {
            out << "----\n";
            continue;
        }
        out << plainTitle(item->text);
        if (flags & MenuRow::Disabled)
            out << " (disabled)";
        if (item->submenu)
            out << " >";
        out << '\n';
        // A submenu that was not filled keeps its " >" mark but gets no lines below it.
        if (item->submenu && item->submenu->populated)
            printItems(item->submenu, depth + 1, out);
    }
}

}  // namespace

int printMenu(const QList<cm::LoadedPlugIn>& plugIns, const QStringList& paths, QTextStream& out, bool failed)
{
    QStringList absolute;
    for (const QString& path : paths)
        absolute.append(QFileInfo(path).absoluteFilePath());
    cm::MenuSession session(plugIns, absolute);
    if (session.open()) {
        cm::BrowseVerdictCache cache;
        session.populateAll(cm::EagerLimits{}, &cache);
        printItems(session.root(), 0, out);
    }
    // Reached even when open() failed, so the notice can still be printed with no menu above it.
    session.close();
    if (failed)
        out << PlugInFailures::notice << " (disabled)\n";
    out.flush();
    return 0;
}
