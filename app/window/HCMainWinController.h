#pragma once
// The archive window of one document. This is the part that start-up and
// termination rely on: the window with the main menu, the question before a
// window whose document is still working closes, and the hand-off to the
// document controller when a window closes.

#include "WindowController.h"

inline const QString HCMainWindowDocumentWindowWillCloseNotification = QStringLiteral("HCMainWindowDocumentWindowWillClose");

class QMessageBox;

class HCMainWinController : public WindowController {
    Q_OBJECT
public:
    explicit HCMainWinController(QObject* parent = nullptr);
    ~HCMainWinController() override;

    // The question shown while a close waits for running work, or nullptr.
    QMessageBox* closeQuestion() const { return m_closeQuestion; }

protected:
    QWidget* loadWindow() override;
    bool windowShouldClose() override;
    void windowWillClose() override;
    // True while the document's tree model runs an operation.
    virtual bool isDocumentProcessing() const;

private:
    void askBeforeClosing();

    QMessageBox* m_closeQuestion = nullptr;
};
