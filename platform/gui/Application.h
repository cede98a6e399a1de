#pragma once
// The application object: launching in order, files handed over from outside,
// termination that may wait for windows to close, and the action dispatch
// that lets a menu command reach whoever can perform it. It sits beside the
// QApplication, which must exist first; one lives at a time.

#include "ApplicationDelegate.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class SingleInstance;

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
    // files given while one is still opening wait until it has opened, and
    // so do files given while the application decides whether to quit.
    // `taken` hears true once the last of the paths is taken on (its open
    // has ended, or has shown the user something while it runs), false when
    // the application quits before.
    using TakenOn = std::function<void(bool taken)>;
    void openFiles(const QStringList& paths, const TakenOn& taken = {});
    bool isOpeningFiles() const { return m_opening || !m_pendingFiles.isEmpty(); }
    // Later starts hand their files over through `instance`; an empty list
    // brings the application to the front. It lets go of them as it quits.
    void receiveHandOvers(SingleInstance& instance);

    // The answer to a pending "terminate later"; ignored when none is pending.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    bool isTerminationPending() const { return m_termination == Termination::Pending; }
    bool isTerminated() const { return m_terminated; }
    // From the request until it is cancelled or done.
    bool isTerminating() const { return m_terminated || m_termination != Termination::None; }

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
    struct PendingFile {
        QString path;
        TakenOn taken;
    };
    void finishTermination();
    void refusePendingFiles();
    void openPendingFiles();
    void openPendingFile(PendingFile file);
    // A quit that did not happen lets the files waiting for it open.
    void resumeOpeningAfterTermination();

    ApplicationDelegate* m_delegate = nullptr;
    Termination m_termination = Termination::None;
    int m_earlyReply = -1;  // a reply that came while the delegate was still deciding
    bool m_launched = false;
    bool m_terminated = false;
    bool m_opening = false;
    QList<PendingFile> m_pendingFiles;
};

// The "tag" property of a menu item (0 when it has none).
int menuTag(const QAction* action);
void setMenuTag(QAction* action, int tag);
