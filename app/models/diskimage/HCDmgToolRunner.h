#pragma once
// Runs the disk-image command (found by the platform, never by a fixed
// path), without a shell. A fed run writes its bytes to the command's
// standard input and closes it: the command sees their end, no newline.
// Output is read to its end. On the main thread the wait keeps windows
// drawn but takes no user input, as a closing document waits.
// The command dies with the application; a run that its caller cancels is
// stopped, and the command then removes what it had half made.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

struct HCDmgRunResult {
    bool succeeded = false;
    QByteArray standardOutput;
    QByteArray standardError;
    // The command's one-line reason for a failure ("not enough space"),
    // or why it could not run; empty after a success.
    QString reason() const;
    // The output as a property list; nullopt when it is none.
    std::optional<QVariant> propertyList() const;
    // A wrong or missing password: the error output ends with the one line.
    bool isAuthenticationError() const;
    // Stopped because the caller cancelled it.
    bool cancelled = false;
};

class HCDmgToolRunner {
public:
    // Asked every few tenths of a second while the command runs; true stops
    // it. On the main thread a run that can be cancelled takes the user's
    // input meanwhile, so that a Cancel button reaches it; the window that
    // shows it is modal and keeps the rest of the interface out.
    using CancelFunction = std::function<bool()>;
    // Told the percentage of the work done, from the "PERCENT:N" lines that
    // a command given "-puppetstrings" prints.
    using ProgressFunction = std::function<void(int percent)>;
    static HCDmgRunResult run(const QStringList& arguments, const std::optional<QByteArray>& feed = std::nullopt,
                              const CancelFunction& cancelled = {}, const ProgressFunction& progress = {});
    // The same waiting for work done in this process, which calls it as it
    // goes with how far it has come: at most every pollInterval() the
    // progress is told and, on the main thread, the windows are served
    // (with the user's input when the work can be cancelled). False when
    // `cancelled` says to stop.
    static bool keepWorking(quint64 done, quint64 total, const CancelFunction& cancelled, const ProgressFunction& progress);
    // How often a caller is asked whether to stop (tests shorten it).
    static std::chrono::milliseconds& pollInterval();
    static QString commandPath();
};
