/*
 * Carries the application from launch to quit and routes menu commands. Paths given at launch, by
 * later starts or by other callers join one queue, which is opened one file at a time. The
 * termination state holds that queue back: a cancelled quit resumes it, a completed one answers
 * the waiting callbacks with false. Menu actions name a slot in their "selector" property, and the
 * same target search decides both whether an item is enabled and who performs it.
 */
#include "Application.h"

#include "Document.h"
#include "DocumentController.h"
#include "SingleInstance.h"
#include "WindowController.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMetaMethod>

#include <memory>
#include <utility>

namespace {
Application* current = nullptr;
}

Application::Application(QObject* parent)
    : QObject(parent)
{
    Q_ASSERT(qApp);
    current = this;
    // Closing the last window is a decision of the delegate, not of Qt.
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application()
{
    // Callers still waiting for an answer hear false before the queue goes away with the object.
    refusePendingFiles();
    if (current == this)
        current = nullptr;
}

Application* Application::instance()
{
    return current;
}

// The order matters to listeners: the delegate hears of each step before the notification center
// does, and isRunning() turns true only after the launch files have been handed to openFiles.
void Application::finishLaunching(const QStringList& files)
{
    const Notification will{ApplicationWillFinishLaunchingNotification, this, {}};
    if (m_delegate)
        m_delegate->applicationWillFinishLaunching(will);
    NotificationCenter::defaultCenter().post(will.name, this);

    openFiles(files);

    // An untitled document is made only for a launch without files; with no delegate to ask, the
    // answer counts as yes.
    if (files.isEmpty() && (!m_delegate || m_delegate->applicationShouldOpenUntitledFile(this)))
        if (DocumentController* controller = DocumentController::sharedDocumentController())
            controller->newDocument(this);

    m_launched = true;
    const Notification did{ApplicationDidFinishLaunchingNotification, this, {}};
    if (m_delegate)
        m_delegate->applicationDidFinishLaunching(did);
    NotificationCenter::defaultCenter().post(did.name, this);
}

int Application::run(const QStringList& files)
{
    if (m_terminated)
        return 0;  // start-up already gave up
    finishLaunching(files);
    // QCoreApplication::exit does nothing while no event loop runs, so a quit during launch has to
    // be caught here; otherwise exec would start and keep running.
    if (m_terminated)
        return 0;
    return QApplication::exec();
}

void Application::openFiles(const QStringList& paths, const TakenOn& taken)
{
    // The callback travels with the last path alone: of three paths, the first two get an empty
    // one and the third carries `taken`.
    for (int i = 0; i < paths.size(); ++i)
        m_pendingFiles.append({paths[i], i == paths.size() - 1 ? taken : TakenOn()});
    // With no paths there is no entry to carry the callback, so it is answered at once.
    if (paths.isEmpty() && taken)
        taken(true);
    openPendingFiles();
}

void Application::openPendingFiles()
{
    // Files that come while one is opening (its question runs an event loop)
    // wait for it: one question at a time, and a file is never opened twice
    // over because its first open is still under way. Files that come while
    // the application decides whether to quit wait for the decision.
    if (m_opening)
        return;
    m_opening = true;
    // Each file leaves the queue before it is opened, so paths added meanwhile line up behind it
    // and this same loop reaches them. The termination check is repeated before every file,
    // leaving the rest queued when a quit begins.
    while (!m_pendingFiles.isEmpty() && !isTerminating())
        openPendingFile(m_pendingFiles.takeFirst());
    m_opening = false;
}

void Application::openPendingFile(PendingFile file)
{
    // Taken on once its open has ended, or once the open lets the event loop
    // run, which it does only to show the file's open window or a question.
    auto taken = std::make_shared<TakenOn>(std::move(file.taken));
    // The queued call and the direct one at the end share this callback. The exchange empties it
    // before calling, so whichever comes second finds nothing and the answer is given once.
    auto tellTaken = [taken] {
        if (*taken)
            std::exchange(*taken, {})(true);
    };
    if (*taken)
        QMetaObject::invokeMethod(this, tellTaken, Qt::QueuedConnection);
    if (!m_delegate || !m_delegate->openFile(this, file.path))
        if (DocumentController* controller = DocumentController::sharedDocumentController())
            controller->openDocumentWithContentsOfFile(file.path, true);
    tellTaken();
}

void Application::resumeOpeningAfterTermination()
{
    // Queued, so the files open from the event loop and not inside the call that cancelled the
    // quit; openPendingFiles checks the termination state again by then.
    if (!isTerminating() && !m_pendingFiles.isEmpty())
        QMetaObject::invokeMethod(this, &Application::openPendingFiles, Qt::QueuedConnection);
}

void Application::receiveHandOvers(SingleInstance& instance)
{
    instance.setReceiver([this](const QStringList& paths, const SingleInstance::Answer& answer) {
        if (paths.isEmpty()) {
            const QList<QWidget*> all = windows();
            QWidget* front = QApplication::activeWindow();
            // Without an active window, the first visible one in the list is brought forward.
            for (auto it = all.begin(); !front && it != all.end(); ++it)
                front = (*it)->isVisible() ? *it : nullptr;
            if (front) {
                front->raise();
                front->activateWindow();
            }
        }
        // Runs for an empty list too, which answers the other start with true.
        openFiles(paths, answer);
    });
    // At once, so that the start that is refused claims the name.
    connect(this, &Application::willTerminate, &instance, &SingleInstance::release);
}

void Application::terminate(QObject* sender)
{
    if (m_terminated)
        return;
    if (!m_delegate) {
        finishTermination();
        return;
    }
    m_termination = Termination::Asking;
    // -1 stands for no reply yet, 0 for a refusal and 1 for consent. It is reset before the
    // delegate is asked, so a reply to an earlier request cannot count for this one.
    m_earlyReply = -1;
    const auto reply = m_delegate->applicationShouldTerminate(this);
    Q_UNUSED(sender);
    if (m_terminated)
        return;  // a nested request finished the job while the delegate decided
    switch (reply) {
    case ApplicationDelegate::TerminateReply::Cancel:
        m_termination = Termination::None;
        break;
    case ApplicationDelegate::TerminateReply::Now:
        finishTermination();
        break;
    // A reply given inside applicationShouldTerminate was only recorded. Here 1 quits now, 0 drops
    // the request, and -1 leaves it pending for replyToApplicationShouldTerminate.
    case ApplicationDelegate::TerminateReply::Later:
        // Windows may have closed synchronously and replied already.
        if (m_earlyReply == 1)
            finishTermination();
        else
            m_termination = m_earlyReply == 0 ? Termination::None : Termination::Pending;
        break;
    }
    resumeOpeningAfterTermination();
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate)
{
    // The delegate has not returned yet, so the reply is kept for terminate() to act on once it
    // knows the delegate's answer.
    if (m_termination == Termination::Asking) {
        m_earlyReply = shouldTerminate ? 1 : 0;
        return;
    }
    if (m_termination != Termination::Pending)
        return;
    m_termination = Termination::None;
    if (shouldTerminate)
        finishTermination();
    resumeOpeningAfterTermination();
}

void Application::finishTermination()
{
    m_termination = Termination::None;
    // Set before anyone is told, so a listener that calls terminate() again returns at once and no
    // further queued file is opened.
    m_terminated = true;
    emit willTerminate();
    NotificationCenter::defaultCenter().post(ApplicationWillTerminateNotification, this);
    refusePendingFiles();
    QCoreApplication::exit(0);
}

void Application::refusePendingFiles()
{
    // The queue is emptied before the callbacks run, so one that adds files does not change the
    // list being walked.
    for (const PendingFile& file : std::exchange(m_pendingFiles, {}))
        if (file.taken)
            file.taken(false);
}

// Hidden windows are included, so callers that need one on screen must check isVisible().
QList<QWidget*> Application::windows() const
{
    QList<QWidget*> result;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet)
            result << w;
    }
    return result;
}

QWidget* Application::modalWindow() const
{
    return QApplication::activeModalWidget();
}

namespace {
// Gives the form indexOfMethod looks up: "terminate" becomes "terminate(QObject*)".
QByteArray signatureOf(const QByteArray& selector)
{
    return selector + "(QObject*)";
}

// A null target does not respond, which lets callers pass a missing document, delegate or
// controller without a check.
bool responds(const QObject* target, const QByteArray& selector)
{
    return target && target->metaObject()->indexOfMethod(signatureOf(selector)) >= 0;
}
}  // namespace

QObject* Application::targetForAction(const QByteArray& selector) const
{
    for (QObject* o = QApplication::focusWidget(); o; o = o->parent())
        if (responds(o, selector))
            return o;
    DocumentController* controller = DocumentController::sharedDocumentController();
    if (QWidget* window = QApplication::activeWindow()) {
        if (responds(window, selector))
            return window;
        if (controller) {
            if (WindowController* wc = controller->windowControllerForWindow(window)) {
                if (responds(wc, selector))
                    return wc;
                if (responds(wc->document(), selector))
                    return wc->document();
            }
        }
    }
    // ApplicationDelegate is not a QObject, so the cast finds out whether the delegate's own class
    // is also one; if not, the delegate is passed over.
    if (auto* delegateObject = dynamic_cast<QObject*>(m_delegate); responds(delegateObject, selector))
        return delegateObject;
    if (responds(controller, selector))
        return controller;
    // The application comes last, so its own slots, such as terminate, serve when nothing before
    // it has the slot.
    if (responds(this, selector))
        return const_cast<Application*>(this);
    return nullptr;
}

// Looks the target up at the time of the call, since focus may have moved since the menu was
// validated. The slot runs before this returns; false means no target or a failed invocation.
bool Application::sendAction(const QByteArray& selector, QObject* sender)
{
    QObject* target = targetForAction(selector);
    if (!target)
        return false;
    const QMetaMethod method = target->metaObject()->method(
        target->metaObject()->indexOfMethod(signatureOf(selector)));
    return method.invoke(target, Qt::DirectConnection, Q_ARG(QObject*, sender));
}

bool Application::validateAction(QAction* action) const
{
    const QByteArray selector = action->property("selector").toByteArray();
    QObject* target = selector.isEmpty() ? nullptr : targetForAction(selector);
    bool enabled = target != nullptr;
    // A target without validateMenuItem leaves the item enabled; having the slot is enough.
    if (enabled && target->metaObject()->indexOfMethod("validateMenuItem(QAction*)") >= 0)
        QMetaObject::invokeMethod(target, "validateMenuItem", Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, enabled), Q_ARG(QAction*, action));
    return enabled;
}

void Application::validateMenu(QMenu* menu) const
{
    for (QAction* action : menu->actions())
        if (!action->property("selector").toByteArray().isEmpty())
            action->setEnabled(validateAction(action));
}

void Application::wireMenu(QMenu* menu)
{
    // The "wired" property on menus and actions makes repeated calls harmless: after items are
    // added, wiring the menu again connects just the new ones, where a second connection would run
    // a command twice.
    if (!menu->property("wired").toBool()) {
        menu->setProperty("wired", true);
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
    }
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu())
            wireMenu(sub);
        const QByteArray selector = action->property("selector").toByteArray();
        if (selector.isEmpty() || action->property("wired").toBool())
            continue;
        action->setProperty("wired", true);
        // Shortcuts fire without the menu being shown, so validate here too.
        connect(action, &QAction::triggered, this, [this, action, selector] {
            if (validateAction(action))
                sendAction(selector, action);
        });
    }
}

int menuTag(const QAction* action)
{
    // An unset property converts to 0 as well, so a missing tag and a tag of 0 look the same.
    return action ? action->property("tag").toInt() : 0;
}

void setMenuTag(QAction* action, int tag)
{
    action->setProperty("tag", tag);
}
