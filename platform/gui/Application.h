#pragma once
// The application object: launching in order, files handed over from outside,
// termination that may wait for windows to close, and the action dispatch
// that lets a menu command reach whoever can perform it. It sits beside the
// QApplication, which must exist first; one lives at a time.

#include "ApplicationDelegate.h"

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;

inline const QString ApplicationWillFinishLaunchingNotification = QStringLiteral("ApplicationWillFinishLaunching");
inline const QString ApplicationDidFinishLaunchingNotification = QStringLiteral("ApplicationDidFinishLaunching");
inline const QString ApplicationWillTerminateNotification = QStringLiteral("ApplicationWillTerminate");

class Application : public QObject {
    Q_OBJECT
public:
    explicit Application(QObject* parent = nullptr);
    ~Application() override;

    static Application* instance();

    void setDelegate(ApplicationDelegate* delegate) { m_delegate = delegate; }
    ApplicationDelegate* delegate() const { return m_delegate; }

    // Launching: will-finish, the files, did-finish. run() then enters the
    // event loop and returns when termination ends it.
    void finishLaunching(const QStringList& files);
    int run(const QStringList& files);
    bool isRunning() const { return m_launched; }

    // Files handed over from outside, at launch or later, opened in turn:
    // files given while one is still opening wait until it has opened.
    void openFiles(const QStringList& paths);

    // The answer to a pending "terminate later"; ignored when none is pending.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return m_termination == Termination::Pending; }
    bool isTerminated() const { return m_terminated; }

    // The top-level windows (menus and tool tips aside).
    QList<QWidget*> windows() const;
    QWidget* modalWindow() const;

    // Menu commands: an action whose "selector" property names a slot taking
    // (QObject* sender) goes to the first of the focus widget and its parents,
    // the active window, its window controller and document, the delegate and
    // the document controller that has that slot. Before a menu shows, each
    // such item is enabled when a target exists and, where the target has a
    // slot bool validateMenuItem(QAction*), that slot agrees.
    QObject* targetForAction(const QByteArray& selector) const;
    bool sendAction(const QByteArray& selector, QObject* sender);
    bool validateAction(QAction* action) const;
    void validateMenu(QMenu* menu) const;
    // Connects every selector-carrying action of the menu tree to sendAction.
    void wireMenu(QMenu* menu);

public slots:
    // Asks the delegate; terminates now, cancels, or waits for a reply.
    void terminate(QObject* sender);

signals:
    void willTerminate();

private:
    enum class Termination { None, Asking, Pending };
    void finishTermination();

    ApplicationDelegate* m_delegate = nullptr;
    Termination m_termination = Termination::None;
    int m_earlyReply = -1;  // a reply that came while the delegate was still deciding
    bool m_launched = false;
    bool m_terminated = false;
    bool m_opening = false;
    QStringList m_pendingFiles;
};

// The "tag" property of a menu item (0 when it has none).
int menuTag(const QAction* action);
void setMenuTag(QAction* action, int tag);
