// Shows a folder of 100,000 entries (or the count given) in the icon view and
// in a QListView in icon mode over the same names, and times the same steps
// on both: expose, page to the end, reflow after a resize, select all, a
// rubber band over everything and the drag image of everything. Prints CPU
// and wall time of each step, paint time per frame (median, max), heap per
// entry, each with the ratio ours / QListView, and the most cells any one
// frame of ours drew.
//
//   bench_icon_view [COUNT]

#include "HCIconView.h"
#include "HCKindIconMaker.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <vector>

namespace {

// At a cell width of 144 the 600-pixel view holds 4 columns and the 900-pixel one 6, so the resize
// step really has to move entries to other rows.
constexpr int kWidth = 600;
constexpr int kHeight = 400;
constexpr int kWiderWidth = 900;

// Sums the CPU time of all threads of the process since it started, so only the difference between
// two calls is useful.
double cpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// glibc counts blocks served from its arenas and blocks mapped on their own separately. Large
// arrays land in the second figure, so both are added.
qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

struct Measure {
    double cpu = 0;
    double wall = 0;
};

// The wall clock starts before the CPU clock is read, and the braces evaluate left to right, so
// the CPU interval lies inside the wall interval.
Measure measure(const std::function<void()>& step)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = cpuSeconds();
    step();
    return {cpuSeconds() - cpu, double(wall.nsecsElapsed()) / 1e9};
}

QStringList makeNames(int count)
{
    // Two stems hold Hebrew letters and combining accents, so text layout has to deal with
    // right-to-left runs and composed glyphs as well as plain ASCII.
    const char* const stems[] = {"IMG_", "document-", "notes from the meeting ", "report_final_", "main",
                                 "Screenshot 2007-03-", "\u05d3\u05d5\u05d7 ", "re\u0301sume\u0301 "};
    const char* const extensions[] = {".jpg", ".txt", ".pdf", ".c", ".tar.gz", ""};
    // The fixed seed repeats the same random sequence on each run. The running number makes each
    // name distinct, since no stem ends in a digit.
    QRandomGenerator random(27);
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names << QString::fromUtf8(stems[random.bounded(8)]) + QString::number(i)
                     + QString::fromUtf8(extensions[random.bounded(6)]);
    return names;
}

// Our view's data source over a flat folder.
struct Source : HCIconViewDataSource {
    VFNodePtr root = VFNode::treeNodeWithContent();
    // Keyed by node address, so a lookup works only for the very nodes that were added to root.
    QHash<const VFNode*, QString> names;
    QIcon icon;
    // The item argument is ignored here and in the child lookup: the folder is flat, so both
    // answer from root whatever is asked.
    int iconViewNumberOfChildrenOfItem(HCIconView*, VFNode*) override { return root->numberOfChildren(); }
    VFNode* iconViewChildOfItem(HCIconView*, int index, VFNode*) override { return root->childAtIndex(index); }
    QString iconViewObjectValueForItem(HCIconView*, VFNode* item) override { return names.value(item); }
    bool iconViewIsItemBrowsable(HCIconView*, VFNode*) override { return false; }
    QIcon iconViewImageForItem(HCIconView*, VFNode*) override { return icon; }
};

// The list's model: the names and the one icon, as today's tab had it.
class NamesModel : public QAbstractListModel {
public:
    NamesModel(const QStringList& names, const QIcon& icon) : m_names(names), m_icon(icon) {}
    // A valid parent is a row, and rows have no children, so only the invisible root reports the
    // names.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_names.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return m_names[index.row()];
        if (role == Qt::DecorationRole)
            return m_icon;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // QListView drags only the selected indexes whose flags allow it. Without this flag the
        // drag image step would have nothing to draw.
        return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled;
    }

private:
    QStringList m_names;
    QIcon m_icon;
};

// The Measure fields are in seconds, the frame figures in milliseconds and heap in bytes.
// bandSelected shows whether the band really reached all entries.
struct Result {
    Measure expose, page, reflow, selectAll, rubberBand, dragImage;
    double frameMedian = 0;
    double frameMax = 0;
    qint64 heap = 0;
    int frames = 0;
    int mostCellsInAFrame = 0;
    int bandSelected = 0;
};

// The button that changed is fixed as the left one, while held is the state after the event, so a
// release passes NoButton. sendEvent returns only after the handlers have run, which keeps the
// work inside the caller's timing.
void sendMouse(QWidget* viewport, QEvent::Type type, const QPoint& at, Qt::MouseButtons held)
{
    QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &event);
}

// Pages from the top to the end, one synchronous paint per page.
Measure pageToTheEnd(QAbstractScrollArea* area, std::vector<double>& frames, const std::function<void()>& afterFrame)
{
    QScrollBar* bar = area->verticalScrollBar();
    return measure([&] {
        // With a page step of 400 and a maximum of 1000 this paints at 0, 400, 800 and 1000. The
        // clamp makes the last page land on the end, and a maximum of 0 still gives one frame.
        for (int value = 0;; value += bar->pageStep()) {
            bar->setValue(std::min(value, bar->maximum()));
            // Work queued by the scroll runs before the frame timer starts, so it counts towards
            // the step but not towards the paint time.
            QApplication::processEvents();
            QElapsedTimer frame;
            frame.start();
            area->viewport()->grab();
            frames.push_back(double(frame.nsecsElapsed()) / 1e6);
            afterFrame();
            if (bar->value() >= bar->maximum())
                break;
        }
    });
}

// Sorts the caller's vector in place, so the page order is lost. For an even count the median is
// the upper of the two middle values: of 4 frames it takes index 2.
void frameFigures(std::vector<double>& frames, Result& result)
{
    std::sort(frames.begin(), frames.end());
    result.frames = int(frames.size());
    result.frameMedian = frames.empty() ? 0 : frames[frames.size() / 2];
    result.frameMax = frames.empty() ? 0 : frames.back();
}

// A rubber band from the empty corner of the first row to the bottom left of the content.
void rubberBandOverAll(QAbstractScrollArea* area)
{
    QWidget* viewport = area->viewport();
    QScrollBar* bar = area->verticalScrollBar();
    // Paging left the view at the end, so the band first has to return to the top.
    bar->setValue(0);
    // The reflow step left the view 900 wide. Six 144-pixel columns end at 864, so a press near
    // the right edge misses the entries and starts a band instead of a drag.
    const QPoint start(viewport->width() - 3, 2);
    sendMouse(viewport, QEvent::MouseButtonPress, start, Qt::LeftButton);
    // The first move comes while the view is still at the top. The next one comes after the scroll
    // to the maximum, so the band spans all the content that passed between them.
    sendMouse(viewport, QEvent::MouseMove, start + QPoint(-20, 20), Qt::LeftButton);
    bar->setValue(bar->maximum());
    const QPoint end(1, viewport->height() - 2);
    sendMouse(viewport, QEvent::MouseMove, end, Qt::LeftButton);
    // Paints while the button is still down, so drawing the band and its selection is part of the
    // step.
    viewport->grab();
    sendMouse(viewport, QEvent::MouseButtonRelease, end, Qt::NoButton);
    QApplication::processEvents();
}

// The steps share one view and each starts from the state the last one left, so their order
// matters and must match runList for the ratios to mean anything.
Result runOurs(const QStringList& names, const QIcon& icon)
{
    Result result;
    Source source;
    source.icon = icon;
    for (const QString& name : names) {
        VFNodePtr node = VFNode::treeNodeWithContent();
        source.names.insert(node.get(), name);
        source.root->addChild(node);
    }
    auto* view = new HCIconView;
    view->resize(kWidth, kHeight);
    view->show();
    QApplication::processEvents();
    // Read after the names, the nodes and the shown view exist, so the difference covers only what
    // exposing the folder adds.
    const qint64 heapBefore = heapInUse();
    result.expose = measure([&] {
        view->setDataSource(&source);
        view->setExposedItem(source.root.get());
        // Painting is normally deferred to the event loop. The grab forces it now, so its cost
        // falls inside the step.
        view->viewport()->grab();
    });
    result.heap = heapInUse() - heapBefore;
    std::vector<double> frames;
    result.page = pageToTheEnd(view, frames, [&] {
        result.mostCellsInAFrame = std::max(result.mostCellsInAFrame, view->lastPaintedCount());
    });
    frameFigures(frames, result);
    result.reflow = measure([&] {
        view->resize(kWiderWidth, kHeight);
        QApplication::processEvents();
        view->viewport()->grab();
    });
    result.selectAll = measure([&] {
        view->selectAll();
        view->viewport()->grab();
    });
    // Cleared outside the timing, so the count read after the band comes from the band alone.
    view->deselectAll();
    result.rubberBand = measure([&] { rubberBandOverAll(view); });
    result.bandSelected = view->numberOfSelectedIcons();
    view->selectAll();
    result.dragImage = measure([&] { view->imageForDragIndexes(view->selectedIconIndexes()); });
    // The view was given a raw pointer to source, a local of this function, so it goes first.
    delete view;
    return result;
}

// QListView keeps its drag pixmap to itself; this reaches the drag the way a
// press and move would, and ends it at once.
class ListView : public QListView {
public:
    void dragAll()
    {
        // Queued before startDrag because that call runs its own event loop and returns only when
        // the drag is over. The timer fires inside that loop and sends the release.
        QTimer::singleShot(0, this, [this] {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(viewport(), &release);
        });
        startDrag(Qt::CopyAction);
    }
};

Result runList(const QStringList& names, const QIcon& icon)
{
    Result result;
    auto* view = new ListView;
    view->setViewMode(QListView::IconMode);
    // With the default, Fixed, the list would keep its columns when resized, and the reflow step
    // would measure nothing.
    view->setResizeMode(QListView::Adjust);
    view->setMovement(QListView::Static);
    view->setIconSize(QSize(48, 48));
    view->setGridSize(QSize(144, 93));
    view->setWordWrap(true);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Must follow setMovement, since choosing Static turns dragging off.
    view->setDragEnabled(true);
    view->resize(kWidth, kHeight);
    view->show();
    QApplication::processEvents();
    const qint64 heapBefore = heapInUse();
    NamesModel* model = nullptr;
    result.expose = measure([&] {
        // Built inside the step so that the model counts towards the heap figure. QStringList is
        // implicitly shared, so the strings themselves are not copied.
        model = new NamesModel(names, icon);
        view->setModel(model);
        // QListView would otherwise put its layout off until later, so this pulls it into the
        // step.
        view->doItemsLayout();
        view->viewport()->grab();
    });
    result.heap = heapInUse() - heapBefore;
    std::vector<double> frames;
    result.page = pageToTheEnd(view, frames, [] {});
    frameFigures(frames, result);
    result.reflow = measure([&] {
        view->resize(kWiderWidth, kHeight);
        QApplication::processEvents();
        view->doItemsLayout();
        view->viewport()->grab();
    });
    result.selectAll = measure([&] {
        view->selectAll();
        view->viewport()->grab();
    });
    view->clearSelection();
    result.rubberBand = measure([&] { rubberBandOverAll(view); });
    result.bandSelected = int(view->selectionModel()->selectedIndexes().size());
    view->selectAll();
    result.dragImage = measure([&] { view->dragAll(); });
    // A view does not own its model, so both are deleted here, the view first.
    delete view;
    delete model;
    return result;
}

void row(const char* what, const Measure& ours, const Measure& list)
{
    std::printf("| %s | %.3f | %.3f | %.3f | %.3f | %.2f |\n", what, ours.cpu, ours.wall, list.cpu, list.wall,
                list.cpu > 0 ? ours.cpu / list.cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform when QApplication is constructed, so the default must be set before
    // that. A value already in the environment wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that is no number gives 0 and is raised to 1, which also keeps the per-entry divisions
    // below from dividing by zero.
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    HCKindIconMaker::prepareIconTheme();
    const QIcon icon = HCKindIconMaker::iconForKind(QStringLiteral("txt"));
    const QStringList names = makeNames(count);

    const Result ours = runOurs(names, icon);
    const Result list = runList(names, icon);

    std::printf("%d entries, view %dx%d, reflow to %d wide; CPU and wall seconds; ratio = ours / QListView (CPU)\n\n",
                count, kWidth, kHeight, kWiderWidth);
    std::printf("| step | ours CPU | ours wall | QListView CPU | QListView wall | ratio |\n|---|---|---|---|---|---|\n");
    row("expose", ours.expose, list.expose);
    row("page to the end", ours.page, list.page);
    row("reflow after a resize", ours.reflow, list.reflow);
    row("select all", ours.selectAll, list.selectAll);
    row("rubber band over all", ours.rubberBand, list.rubberBand);
    row("drag image of all", ours.dragImage, list.dragImage);
    std::printf("\npaint per frame (ms): ours median %.3f max %.3f over %d frames; QListView median %.3f max %.3f "
                "over %d frames; ratio of medians %.2f\n",
                ours.frameMedian, ours.frameMax, ours.frames, list.frameMedian, list.frameMax, list.frames,
                list.frameMedian > 0 ? ours.frameMedian / list.frameMedian : 0.0);
    std::printf("heap per entry after expose (bytes): ours %.1f, QListView %.1f (names shared, not counted twice); "
                "ratio %.2f\n",
                double(ours.heap) / count, double(list.heap) / count,
                list.heap > 0 ? double(ours.heap) / double(list.heap) : 0.0);
    std::printf("selected by the rubber band: ours %d, QListView %d\n", ours.bandSelected, list.bandSelected);
    // The bound is 4 columns times 6 rows, or 24: 400 / 93 gives 4 full rows, and 2 more can show
    // in part at the top and bottom. The count was taken while paging, before the view was
    // widened.
    std::printf("most cells drawn in one frame of ours: %d (a %dx%d view shows at most %d)\n", ours.mostCellsInAFrame,
                kWidth, kHeight, (kWidth / 144) * (kHeight / 93 + 2));
    return 0;
}
