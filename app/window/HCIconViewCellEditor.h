#pragma once
// The label editor of the icon view: a wrapping text editor laid over the
// label. Every typed change goes through the view's formatter; Tab is
// swallowed; Return, Enter, losing the focus to something else and the
// window's abort-editing notification all end the editing with the typed
// text kept; Escape ends it and drops the text.

#include <QPlainTextEdit>
#include <QPointer>

#include <QValidator>

class HCIconViewCellEditor : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HCIconViewCellEditor(QWidget* parent = nullptr);
    ~HCIconViewCellEditor() override;

    // Sets the text without asking the formatter; `selectAll` selects it,
    // else the caret goes to its end.
    void setStringValue(const QString& value, bool selectAll);
    QString stringValue() const { return toPlainText(); }
    // Without a formatter nothing can be typed.
    void setFormatter(QValidator* formatter) { m_formatter = formatter; }

    // Ends the editing as Return does; the typed text is kept.
    void abortEditing();

signals:
    void editingShouldEnd();
    // Escape: the owner ends the editing without handing the text over.
    void editingShouldBeAbandoned();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void judgeChange();
    void subscribeToWindow();

    QPointer<QValidator> m_formatter;
    QString m_acceptedText;
    bool m_settingText = false;
    bool m_ending = false;
    QPointer<QWidget> m_window;
};
