#pragma once
// Runs one step of a program's own privileged mode with administrator
// rights through pkexec, without a shell, and waits for it while the event
// loop goes on (so windows keep painting and pkexec's agent can ask).

#include <QString>
#include <QStringList>

namespace PrivilegedStep {

enum class Outcome {
    Succeeded,   // the step ran and exited with 0
    Failed,      // the step ran and reported a failure
    NotGranted,  // the rights were refused, or nobody could be asked for them
};

struct Result {
    Outcome outcome = Outcome::NotGranted;
    int exitCode = -1;
    QString errorOutput;
};

// `program` must be an absolute path; pkexec takes no other.
Result run(const QString& program, const QStringList& arguments);

// pkexec's own exit statuses: 126 when the user refused, 127 when the
// authorization could not be obtained (no agent, no polkit).
Outcome outcomeForExitStatus(int status);

}  // namespace PrivilegedStep
