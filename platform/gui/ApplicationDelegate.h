#pragma once
// What the application object asks of its delegate. Every answer has a default
// that lets the application carry on as if there were no delegate.

#include "NotificationCenter.h"

#include <QString>

class Application;

class ApplicationDelegate {
public:
    enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

    virtual ~ApplicationDelegate() = default;

    virtual void applicationWillFinishLaunching(const Notification&) {}
    virtual void applicationDidFinishLaunching(const Notification&) {}
    // A file handed over from outside. False leaves the opening to the
    // document controller, which picks the type from the extension.
    virtual bool openFile(Application*, const QString&) { return false; }
    virtual bool applicationShouldOpenUntitledFile(Application*) { return true; }
    virtual TerminateReply applicationShouldTerminate(Application*) { return TerminateReply::Now; }
};
