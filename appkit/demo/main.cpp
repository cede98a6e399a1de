// appkit-demo: a column browser over a few hundred entries, with a toolbar
// whose Rename button is validated by its target.

#include "DemoBrowserDelegate.h"
#include "DemoNameFormatter.h"
#include "DemoTree.h"

#include "VABrowser.h"
#include "VABrowserExceptions.h"
#include "VAControlTarget.h"
#include "VAToolbar.h"
#include "VAToolbarItem.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

namespace {
const QString kRenameItem = QStringLiteral("DemoRenameItem");

// The window plays two parts for the toolbar: as delegate it makes the Rename item, and as the
// button's target it decides whether the button is enabled.
class DemoWindow : public QMainWindow, public VAToolbarDelegate, public VAToolbarItemValidation {
public:
    DemoWindow()
        : m_tree(makeDemoTree()), m_delegate(m_tree.get()), m_browser(new VABrowser(this)), m_formatter(this)
    {
        // The root is counted but is no entry: 469 - 1 gives 468.
        setWindowTitle(QStringLiteral("VantorAppKit demo: %1 entries").arg(countNodes(*m_tree) - 1));
        m_browser->setFormatter(&m_formatter);
        m_browser->setEditable(true);
        m_browser->registerForDraggedTypes({VABrowser::filenamesDragType()});
        m_browser->setDelegate(&m_delegate);
        setCentralWidget(m_browser);

        auto* status = new QLabel(this);
        statusBar()->addWidget(status);
        QObject::connect(&m_delegate, &DemoBrowserDelegate::pathChanged, status, &QLabel::setText);

        m_toolbar = new VAToolbar(QStringLiteral("DemoToolbar"), this);
        m_toolbar->setDelegate(this);
        m_toolbar->setShowsBaselineSeparator(false);
        addToolBar(m_toolbar);
        // Selecting in the browser can change whether Rename applies, so its action signal
        // triggers validation. The direct call after this sets the state at the start, before any
        // action.
        QObject::connect(m_browser, &VABrowser::action, m_toolbar, &VAToolbar::validateVisibleItems);
        m_toolbar->validateVisibleItems();
        resize(900, 500);
    }

    QStringList toolbarDefaultItemIdentifiers(VAToolbar*) override
    {
        return {kRenameItem, VAToolbarFlexibleSpaceItemIdentifier};
    }

    VAToolbarItem* toolbarItemForItemIdentifier(VAToolbar*, const QString& identifier, bool) override
    {
        // The flexible space named in the default list gets null here as well; only Rename is made
        // by this delegate.
        if (identifier != kRenameItem)
            return nullptr;
        auto* item = new VAToolbarItem(identifier);
        item->setLabel(QStringLiteral("Rename"));
        auto* button = new QToolButton;
        button->setText(QStringLiteral("Rename"));
        // This is what leads validation here: VAToolbarItem::validate() asks the control's target,
        // not the item's, and calls validateViewInToolbarItem() on it.
        VASetControlTarget(button, this);
        QObject::connect(button, &QToolButton::clicked, m_browser, [this] {
            const int column = m_browser->selectedColumn();
            // The exception must be caught inside the slot, since Qt does not support exceptions
            // passing through signal delivery.
            try {
                m_browser->editColumn(column, m_browser->selectedRowInColumn(column), true);
            } catch (const VABrowserIllegalEditColumnAndRow&) {
                // Nothing selected: there is nothing to rename.
            }
        });
        item->setView(button);
        return item;
    }

    void validateViewInToolbarItem(VAToolbarItem* item) override
    {
        // Renaming needs exactly one cell: none or two selected disable the button.
        item->view()->setEnabled(m_browser->selectedCells().size() == 1);
    }

private:
    // Declared before m_delegate, which is constructed with a pointer into it; members are
    // destroyed in reverse, so the tree also outlives the delegate.
    std::unique_ptr<DemoNode> m_tree;
    DemoBrowserDelegate m_delegate;
    VABrowser* m_browser;
    DemoNameFormatter m_formatter;
    VAToolbar* m_toolbar = nullptr;
};
}  // namespace

int main(int argc, char** argv)
{
    // Must exist before any widget is made. As locals are destroyed in reverse order, the window
    // goes first.
    QApplication app(argc, argv);
    DemoWindow window;
    window.show();
    return app.exec();
}
