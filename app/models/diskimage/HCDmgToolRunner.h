#pragma once
// Runs the disk-image command (found by the platform, never by a fixed
// path), without a shell. A fed run writes its bytes to the command's
// standard input and closes it: the command sees their end, no newline.
// Output is read to its end. On the main thread the wait keeps windows
// drawn but takes no user input, as a closing document waits.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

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
};

class HCDmgToolRunner {
public:
    static HCDmgRunResult run(const QStringList& arguments, const std::optional<QByteArray>& feed = std::nullopt);
    static QString commandPath();
};
