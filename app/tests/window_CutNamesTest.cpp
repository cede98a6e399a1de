// Names drawn cut short in the archive window's views have the whole name
// as their tool tip; names shown whole have none.
#include "TestSupport.h"
#include "window_Support.h"

#include "HCBrowser.h"
#include "HCIconView.h"
#include "HCOutlineView.h"
#include "HCTableView.h"
#include "VABrowserCellData.h"
#include "VABrowserMatrix.h"

#include <QAction>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTextDocument>
#include <QToolTip>

using namespace halcyon::test;

namespace {

// An action whose sole content is its menu tag. The tag carries the view type, which is how
// viewAction() learns what view to show.
struct Command : QAction {
    explicit Command(int tag) { setMenuTag(this, tag); }
};

// The tool tip the widget shows for a pause of the pointer at the point.
QString toolTipAt(QWidget* widget, const QPoint& point)
{
    // The event is sent, not posted, so the widget has answered it by the time the next line looks
    // for a tip.
    QHelpEvent help(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &help);
    // No visible tip gives an empty string, which is what the test expects for a short name.
    if (!QToolTip::isVisible())
        return {};
    // The tip's text is read as HTML, so that escaped characters and markup fall away and the
    // result can be compared with the plain name.
    QTextDocument shown;
    shown.setHtml(QToolTip::text());
    return shown.toPlainText();
}

}  // namespace

TEST(CutNames, ACutNameHasTheWholeNameAsToolTipInEveryView)
{
    if (!haveCommand("zip"))
        GTEST_SKIP() << "zip is needed";
    TempFolder temp;
    // This makes 5 + 30 * 5 + 7 = 162 characters, far more than a view in a window 700 pixels wide
    // can draw.
    const QString longName = "long " + QString("name ").repeated(30) + "end.txt";
    const QString shortName = "s.txt";
    const QString archive = makeZip(temp, "names.zip", {longName, shortName}, [](const QString&) { return "x"; });
    WindowShell shell(HCListViewType);
    HCMainWinController* window = shell.open(archive);
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 500);
    window->window()->show();
    HCTreeModel* tree = window->treeModel();

    // Each view: where it draws a name, in the widget that takes the pointer.
    using Where = std::function<std::pair<QWidget*, QPoint>(const QString& name)>;
    const Where inList = [&](const QString& name) {
        HCOutlineView* list = window->listOutlineView();
        return std::pair{list->viewport(), list->visualRect(list->indexForItem(tree->nodeForFullName("/" + name))).center()};
    };
    const Where inSearch = [&](const QString& name) {
        HCTableView* table = window->searchTableView();
        // A row of the table stands for the node at the same position in the search results, so
        // the node's index there serves as its row.
        const qsizetype row = tree->searchResultNodes().indexOf(VFNodePtr(tree->nodeForFullName("/" + name)));
        return std::pair{table->viewport(), table->visualRect(table->model()->index(int(row), 0)).center()};
    };
    const Where inColumns = [&](const QString& name) {
        VABrowserMatrix* column = window->columnBrowser()->matrixInColumn(0);
        int row = 0;
        while (row < column->numberOfRows() && column->cellDataAtRow(row)->stringValue != name)
            ++row;
        return std::pair{column->viewport(), column->visualRect(column->cellAtRow(row)).center()};
    };
    const Where inIcons = [&](const QString& name) {
        HCIconView* icons = window->browserIconView();
        const int index = icons->indexForItem(tree->nodeForFullName("/" + name));
        // labelFrame() is in the coordinates of the icon view's content, while the tool tip event
        // needs a point in the viewport, so scrolling has to be taken into account.
        return std::pair{icons->viewport(), icons->viewportPointForContent(icons->labelFrame(index).center().toPoint())};
    };
    struct Case {
        const char* view;
        std::function<void()> show;
        Where where;
    };
    Command list(HCListViewType), columns(HCColumnsViewType), icons(HCIconsViewType);
    const Case cases[] = {
        {"list", [&] { window->viewAction(&list); }, inList},
        {"columns", [&] { window->viewAction(&columns); }, inColumns},
        {"icons", [&] { window->viewAction(&icons); }, inIcons},
        {"search results",
         [&] {
             window->searchTextField()->setText(".txt");
             window->searchAction(window->searchTextField());
             // Both names contain ".txt", so the finished search has two rows. Their places can't
             // be measured before the rows are there.
             waitFor([&] { return window->searchTableView()->model()->rowCount() == 2; });
         },
         inSearch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.view);
        c.show();
        QCoreApplication::processEvents();
        // No tip up from the view before.
        QToolTip::hideText();
        // QToolTip::hideText() may hide the tip after a delay. A tip left from the long name of
        // the view before would otherwise be read as the short name's.
        ASSERT_TRUE(waitFor([] { return !QToolTip::isVisible(); }));
        // The short name goes first, while no tip is up. The long name's tip would still be
        // visible afterwards and spoil the check for an empty one.
        const auto [shortWidget, shortPoint] = c.where(shortName);
        EXPECT_EQ(toolTipAt(shortWidget, shortPoint), QString());
        const auto [longWidget, longPoint] = c.where(longName);
        EXPECT_EQ(toolTipAt(longWidget, longPoint), longName);
    }
}
