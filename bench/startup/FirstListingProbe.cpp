// Loaded into the unchanged program (LD_PRELOAD) by bench_rows' start-up row.
// When a view of an archive window first paints rows, it writes one line to
// the descriptor HALCYON_PROBE_FD names, as the bench's own children report:
// the seconds since HALCYON_PROBE_START (the bench's steady clock, in
// nanoseconds, when it started the program), the rows shown, and the peak
// and resident KiB; then it quits the application as the Quit command does.
#include "../BenchProcStatus.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class Probe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (m_done || event->type() != QEvent::Paint)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        auto* view = widget ? qobject_cast<QAbstractItemView*>(widget->parentWidget()) : nullptr;
        if (!view || view->viewport() != widget || !view->isVisible() || !view->model())
            return false;
        const int rows = view->model()->rowCount(view->rootIndex());
        if (rows == 0)
            return false;
        m_done = true;
        // Once this paint has been drawn and flushed.
        QTimer::singleShot(0, this, [rows] { report(rows); });
        return false;
    }

private:
    static void report(int rows)
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const char* start = std::getenv("HALCYON_PROBE_START");
        const double seconds = start ? double(std::chrono::nanoseconds(now).count() - std::atoll(start)) / 1e9 : -1;
        char line[128];
        const int n = std::snprintf(line, sizeof line, "%.6f %d %ld %ld 0\n", seconds, rows, statusKiB("VmHWM:"),
                                    statusKiB("VmRSS:"));
        if (const char* fd = std::getenv("HALCYON_PROBE_FD"); fd && n > 0)
            (void)::write(std::atoi(fd), line, std::size_t(n));
        // Closing the main menu's window is what Quit does: the icon index is
        // written, so the next start reads the icons as a user's would.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->inherits("MainMenu")) {
                window->close();
                return;
            }
        QCoreApplication::quit();
    }

    bool m_done = false;
};

void install()
{
    QCoreApplication::instance()->installEventFilter(new Probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
