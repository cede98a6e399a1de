#pragma once
// A window-modal panel around one content view, ended with a return code:
// the tag of the button that ended it. Escape ends it with the cancel code.
// The panel is kept and begun again; each beginning has its own end, and
// starts with the keys in the panel's first field.

#include <QDialog>

#include <functional>

class HCSheet : public QDialog {
    Q_OBJECT
public:
    HCSheet(QWidget* window, QWidget* content, int cancelCode);

    // Shows the sheet on its window; `didEnd` runs once, with the code.
    void begin(std::function<void(int)> didEnd);
    bool isBegun() const { return static_cast<bool>(m_didEnd); }

    // Gives the keys to the first control of the panel that takes them, a
    // field with its content selected: typing replaces it, Return still
    // confirms the panel.
    static void focusFirstField(QWidget* panel);

public slots:
    void reject() override;

private:
    void ended(int code);

    int m_cancelCode;
    std::function<void(int)> m_didEnd;
};
