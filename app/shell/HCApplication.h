#pragma once
// Halcyon's application object. Ctrl+Delete goes to the focused view as a key
// press even when a menu command has it as its shortcut: the views delete the
// selected entries on it. In a text field, Ctrl+Backspace over a selection
// removes the selection and nothing else. Quit's shortcut also works while a
// question holds the whole application (menu shortcuts do not reach past
// it): the question is answered as its Cancel answers it, then Quit goes on.

#include "Application.h"

class QAction;
class QKeyEvent;
class QWidget;

class HCApplication : public Application {
    Q_OBJECT
public:
    explicit HCApplication(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void quitFromQuestion(QWidget* question, QAction* quit);
};
