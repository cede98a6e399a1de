#pragma once
// The line editor of an in-place rename in a browser column. Every typed
// change goes through the column's formatter; Return, Enter and the window's
// abort-editing notification end the editing and keep the text; Escape ends
// it and drops the text.

#include <QLineEdit>
#include <QPointer>
#include <QSet>

class QValidator;

// Posted with a window as object: every cell editor in that window ends its
// editing the way Return does.
extern const QString VAAbortEditingNotification;

class VABrowserCellEditor : public QLineEdit {
    Q_OBJECT
public:
    explicit VABrowserCellEditor(QWidget* parent = nullptr);
    ~VABrowserCellEditor() override;

    // Sets the text without asking the formatter.
    void setStringValue(const QString& value);
    // The formatter that judges typed changes; without one nothing can be typed.
    void setFormatter(QValidator* formatter);
    QValidator* formatter() const { return m_formatter; }

    // Ends the editing as Return does; the typed text is kept.
    void abortEditing();

signals:
    // Return, Enter or abortEditing: the owner commits the text and closes.
    void editingShouldEnd();
    // Escape: the owner closes without handing the text over.
    void editingShouldBeAbandoned();
    // The first typed change is about to be judged.
    void textWillBeginEditing();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class FormatterGate;
    friend class FormatterGate;
    void subscribeToWindow();

    FormatterGate* m_gate;
    QPointer<QValidator> m_formatter;
    QString m_acceptedText;
    bool m_settingText = false;
    bool m_began = false;
    QSet<QObject*> m_windows;
};
