/*
 * Sets up the browser that the tests drive and the helpers that drive it. The harness owns the
 * tree, the delegate reading it, the formatter and the recorder, and gives the browser a factory
 * whose columns write to that one recorder. Tests send synthetic mouse events through the static
 * helpers, then read the recorder, the delegate's notes and pathNotes.
 */
#pragma once
// A browser over the demo tree in a shown window, with columns that record
// the drags they start and the menus they open instead of running them.

#include "DemoBrowserDelegate.h"
#include "DemoNameFormatter.h"
#include "DemoTree.h"

#include "VABrowser.h"
#include "VABrowserCellData.h"
#include "VABrowserCellEditor.h"
#include "VABrowserExceptions.h"
#include "VABrowserMatrix.h"

#include <QApplication>
#include <QDrag>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <ostream>

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

struct BrowserRecorder {
    QPointer<QDrag> drag;
    int drags = 0;
    int menusShown = 0;
    QStringList menuTexts;
};

class RecordingMatrix : public VABrowserMatrix {
public:
    RecordingMatrix(VABrowser* browser, BrowserRecorder* recorder) : VABrowserMatrix(browser), m_recorder(recorder) {}

protected:
    // Returns at once, as if a target had copied the data, so no nested drag loop blocks the test.
    Qt::DropAction execDrag(QDrag* drag) override
    {
        ++m_recorder->drags;
        m_recorder->drag = drag;
        return Qt::CopyAction;
    }
    void popUpContextMenu(QMenu* menu, const QPoint& /*globalPosition*/) override
    {
        ++m_recorder->menusShown;
        m_recorder->menuTexts.clear();
        for (QAction* action : menu->actions())
            m_recorder->menuTexts.append(action->text());
    }

private:
    BrowserRecorder* m_recorder;
};

struct BrowserHarness {
    explicit BrowserHarness(std::unique_ptr<DemoNode> root = makeDemoTree())
        : tree(std::move(root)), delegate(tree.get())
    {
        window.resize(900, 600);
        auto* layout = new QVBoxLayout(&window);
        browser = new VABrowser(&window);
        layout->addWidget(browser);
        // Set before the delegate, like the formatter below, so that the columns made from the
        // delegate's data are recording ones and have the formatter; a later change of formatter
        // leaves open columns as they are.
        browser->setMatrixFactory([this](VABrowser* owner) { return new RecordingMatrix(owner, &recorder); });
        browser->setFormatter(&formatter);
        browser->setEditable(true);
        browser->setDelegate(&delegate);
        NotificationCenter::defaultCenter().addObserver(&window, VABrowserPathDidChangeNotification, browser,
                                                        [this](const Notification&) { ++pathNotes; });
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("the browser's window was not exposed");
    }

    VABrowserMatrix* column(int index) const { return browser->matrixInColumn(index); }
    // The arguments are column then row, the reverse of loadedCellAtRow.
    QString name(int column, int row) const { return browser->loadedCellAtRow(row, column)->stringValue; }

    static QPoint centre(VABrowserMatrix* matrix, int row) { return matrix->visualRect(matrix->cellAtRow(row)).center(); }
    // Lies 4 pixels above the bottom, so it suits columns that leave space there: 23 rows of 18
    // pixels take 414 of a window 600 high.
    static QPoint belowLastRow(VABrowserMatrix* matrix)
    {
        return {matrix->viewport()->width() / 2, matrix->viewport()->height() - 4};
    }

    static void mouse(VABrowserMatrix* matrix, QEvent::Type type, const QPoint& at,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
    {
        // Qt reports the buttons held after the event: none after a release. A move changes no
        // button but still has the left one held, which is what makes it a drag.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QWidget* viewport = matrix->viewport();
        const Qt::MouseButton changed = type == QEvent::MouseMove ? Qt::NoButton : button;
        QMouseEvent event(type, at, viewport->mapToGlobal(at), changed, held, modifiers);
        QApplication::sendEvent(viewport, &event);
    }
    static void click(VABrowserMatrix* matrix, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint at = centre(matrix, row);
        mouse(matrix, QEvent::MouseButtonPress, at, modifiers);
        mouse(matrix, QEvent::MouseButtonRelease, at, modifiers);
    }
    // The first press and release form an ordinary click on the cell, so code that reacts to
    // clicks sees one before the double click.
    static void doubleClick(VABrowserMatrix* matrix, int row)
    {
        const QPoint at = centre(matrix, row);
        mouse(matrix, QEvent::MouseButtonPress, at);
        mouse(matrix, QEvent::MouseButtonRelease, at);
        mouse(matrix, QEvent::MouseButtonDblClick, at);
        mouse(matrix, QEvent::MouseButtonRelease, at);
    }
    static void move(VABrowserMatrix* matrix, const QPoint& at)
    {
        mouse(matrix, QEvent::MouseMove, at);
    }

    std::unique_ptr<DemoNode> tree;
    DemoBrowserDelegate delegate;
    DemoNameFormatter formatter;
    BrowserRecorder recorder;
    int pathNotes = 0;
    // Declared after the tree, delegate, formatter and recorder, so it is destroyed before them
    // and takes the browser, its child, along while they still exist.
    QWidget window;
    VABrowser* browser = nullptr;
};
