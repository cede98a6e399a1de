// Loaded into the unchanged program (LD_PRELOAD) by bench_handover. It tells
// the bench what a user would see, one line per event on the descriptor
// HALCYON_PROBE_FD names ("PID window TITLE" when an archive window shows,
// "PID message TEXT" when a message box does), and does what a user would
// do on the commands that arrive on HALCYON_PROBE_CMD_FD, one per line,
// answering "PID done COMMAND":
//   close   closes every archive window (the document goes with it),
//           stopping the work it is doing when asked
//   prefs   opens the preferences window and closes it again
//   search TITLE
//           types into the search field of the archive window so titled
//           and waits until results are shown
//   search-begin TITLE
//           the same without waiting
//   quit    chooses Quit
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

void report(const QString& what)
{
    const char* fd = std::getenv("HALCYON_PROBE_FD");
    if (!fd)
        return;
    QString line = QString::number(QCoreApplication::applicationPid()) + " " + what;
    line.replace('\n', ' ');
    const QByteArray bytes = line.toUtf8().left(500) + "\n";
    // One write per line, shorter than a pipe's atomic size: lines of several
    // processes on one pipe never mix.
    (void)::write(std::atoi(fd), bytes.constData(), std::size_t(bytes.size()));
}

QList<QWidget*> archiveWindows()
{
    QList<QWidget*> result;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->objectName() == QLatin1String("HCMainWindow") && window->isVisible())
            result << window;
    return result;
}

QAction* menuAction(const char* name)
{
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->inherits("MainMenu"))
            return window->findChild<QAction*>(QLatin1String(name));
    return nullptr;
}

class Probe : public QObject {
public:
    Probe()
    {
        if (const char* fd = std::getenv("HALCYON_PROBE_CMD_FD")) {
            m_commandFd = std::atoi(fd);
            auto* notifier = new QSocketNotifier(m_commandFd, QSocketNotifier::Read, this);
            connect(notifier, &QSocketNotifier::activated, this, [this, notifier] { readCommands(notifier); });
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow())
            return false;
        if (widget->objectName() == QLatin1String("HCMainWindow"))
            report("window " + widget->windowTitle());
        else if (auto* box = qobject_cast<QMessageBox*>(widget))
            report("message " + box->text() + " " + box->informativeText());
        return false;
    }

private:
    void readCommands(QSocketNotifier* notifier)
    {
        char buffer[256];
        const ssize_t n = ::read(m_commandFd, buffer, sizeof buffer);
        if (n <= 0) {
            notifier->setEnabled(false);
            return;
        }
        m_pending.append(buffer, int(n));
        for (int end; (end = m_pending.indexOf('\n')) >= 0;) {
            const QByteArray command = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            // From the event loop, as a click would come.
            QTimer::singleShot(0, this, [this, command] { perform(command); });
        }
    }

    void perform(const QByteArray& command)
    {
        if (command == "close") {
            for (QWidget* window : archiveWindows()) {
                window->close();
                // Asked whether to stop the work it is doing: yes.
                for (auto* question : window->findChildren<QMessageBox*>())
                    for (QAbstractButton* button : question->buttons())
                        if (question->isVisible() && button->text() == QLatin1String("Close anyway"))
                            button->click();
            }
        } else if (command == "prefs") {
            if (QAction* prefs = menuAction("actionPreferences"))
                prefs->trigger();
            QTimer::singleShot(20, this, [] {
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (window->objectName() == QLatin1String("HCPrefsWindow"))
                        window->close();
                report("done prefs");
            });
            return;
        } else if (command.startsWith("search")) {
            const QList<QByteArray> words = command.split(' ');
            search(QString::fromUtf8(words.value(1)), words.first() == "search");
            return;
        } else if (command == "quit") {
            report("done quit");
            if (QAction* quit = menuAction("actionQuit"))
                quit->trigger();
            return;
        }
        report("done " + QString::fromUtf8(command));
    }

    void search(const QString& title, bool untilShown)
    {
        QWidget* window = nullptr;
        for (QWidget* w : archiveWindows())
            window = w->windowTitle().contains(title) ? w : window;
        auto* field = window ? window->findChild<QLineEdit*>("searchTextField") : nullptr;
        if (!field) {
            report("done search (no field)");
            return;
        }
        field->setText("1");
        QMetaObject::invokeMethod(field, "returnPressed");
        if (!untilShown) {
            report("done search-begin");
            return;
        }
        auto* timer = new QTimer(this);
        auto* elapsed = new QElapsedTimer;
        elapsed->start();
        connect(timer, &QTimer::timeout, this, [timer, elapsed, window = QPointer<QWidget>(window)] {
            auto* results = window ? window->findChild<QTableView*>("searchTableView") : nullptr;
            const bool shown = results && results->isVisible() && results->model() && results->model()->rowCount() > 0;
            if (!shown && window && elapsed->elapsed() < 5000)
                return;
            report(shown ? "done search" : "done search (none shown)");
            timer->deleteLater();
            delete elapsed;
        });
        timer->start(10);
    }

    int m_commandFd = -1;
    QByteArray m_pending;
};

void install()
{
    QCoreApplication::instance()->installEventFilter(new Probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(install)
