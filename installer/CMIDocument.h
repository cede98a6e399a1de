#pragma once
// The installer's document: a plug-in bundle. Reading it installs it, for
// the current user or for all users as the user chooses, with a modal alert
// for every question and outcome; or, with answers given beforehand, asking
// nothing and writing each alert's text to standard error.

#include "Document.h"
#include "InstallPlaces.h"
#include "InstallerCommandLine.h"
#include "PrivilegedStep.h"

#include <QMessageBox>

#include <optional>

inline const QString CMIDocumentType = QStringLiteral("Contextual Menu Item");

class CMIDocument : public Document {
    Q_OBJECT
public:
    explicit CMIDocument(QObject* parent = nullptr);

    // A folder that stands for "/" in the all-users places (for tests).
    void setAllUsersRoot(const QString& root) { m_allUsersRoot = root; }
    // The program whose privileged mode does the steps that need rights.
    void setPrivilegedProgram(const QString& program) { m_privilegedProgram = program; }
    // Every question takes its answer from these; nothing is shown.
    void setAnswers(const InstallerAnswers& answers) { m_answers = answers; }

    // Installs the bundle at `path`; true when it ends installed.
    bool readFromFile(const QString& path, const QString& type) override;
    // Removes every installed copy of a bundle named like the one at `path`.
    bool uninstall(const QString& path);

private:
    enum class Answer { Default, Alternate, None };
    // What an alert asks, for the answers given beforehand.
    enum class Question { None, Audience, ReplaceNewer, Restart };
    struct Run;

    // Escape chooses the alternate button unless `alternateOnEscape` is off.
    Answer alert(QMessageBox::Icon icon, const QString& title, const QString& message,
                 const QString& defaultButton, const QString& alternateButton = {}, bool alternateOnEscape = true,
                 Question question = Question::None);
    Answer answerGiven(Question question) const;
    void failure(const QString& message);
    bool askAboutNewer(const Run& run, const QString& holder, const QString& target, int installedVersion);
    bool installForCurrentUser(const Run& run);
    bool installForAllUsers(const Run& run);
    bool checkInstalled(const QString& copyPath, const Run& run) const;
    void showSuccess(const QString& audience);
    // Runs a step of the privileged mode, directly when this is root.
    PrivilegedStep::Outcome runPrivileged(const QString& prompt, const QStringList& step);

    QString currentUser() const { return tr("current user"); }
    QString allUsers() const { return tr("all users"); }

    QString m_allUsersRoot = QStringLiteral("/");
    QString m_privilegedProgram;
    std::optional<InstallerAnswers> m_answers;
};
