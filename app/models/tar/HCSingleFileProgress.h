#pragma once
// What a single-file job shows while it runs: the file at hand, how far the
// job is, and a Cancel button. The window layer provides the panel; without
// one (tests, a plug-in job) the job runs unseen.

#include <QString>

#include <functional>

class QObject;

class HCSingleFileProgress {
public:
    virtual ~HCSingleFileProgress();

    virtual void setText(const QString& text) = 0;
    virtual QString text() const = 0;
    virtual void setProgress(double percent) = 0;
    // Closes it for good and lets it go.
    virtual void finish() = 0;
    // The object whose end ends the progress shown.
    virtual QObject* object() = 0;

    // Makes and shows one: a bar that shows how far (determinate) or only
    // that the job runs; `cancel` is called on the main thread when the
    // user asks for it.
    using Maker = std::function<HCSingleFileProgress*(bool determinate, std::function<void()> cancel)>;
    static Maker& maker();
};
