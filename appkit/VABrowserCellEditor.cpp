/*
 * Filters what is typed during a rename and tells the owner when it ends. Changes to the line pass
 * through FormatterGate, which compares them with the last accepted text and puts new ones to the
 * formatter. The editor neither commits nor closes itself: it emits a signal and leaves both to
 * whoever listens. It also observes the abort notification of each window it has been placed in.
 */
#include "VABrowserCellEditor.h"

#include "NotificationCenter.h"

#include <QKeyEvent>
#include <QPainter>
#include <QValidator>

const QString VAAbortEditingNotification = QStringLiteral("VAAbortEditing");

// Sits between the line editor and the formatter: the editor undoes a change
// this refuses and shows the string and cursor this hands back.
class VABrowserCellEditor::FormatterGate : public QValidator {
public:
    explicit FormatterGate(VABrowserCellEditor* editor) : QValidator(editor), m_editor(editor) {}

    State validate(QString& input, int& pos) const override
    {
        // Text set by the program, or already accepted, passes without counting as typing.
        if (m_editor->m_settingText || input == m_editor->m_acceptedText)
            return Acceptable;
        if (!m_editor->m_began) {
            // Set before the signal, so a slot that causes another check does not trigger it
            // again. It is not reset, so the signal comes once per editor.
            m_editor->m_began = true;
            emit m_editor->textWillBeginEditing();
        }
        if (!m_editor->m_formatter)
            return Invalid;
        QString proposed = input;
        int proposedPos = pos;
        // The formatter works on copies, so a plain refusal leaves input untouched. With "ab"
        // accepted and "ab:" typed, an unchanged refusal restores "ab", while a rewrite to "ab-"
        // is shown and accepted.
        const State state = m_editor->m_formatter->validate(proposed, proposedPos);
        // A refusal that rewrote the string still shows the rewrite.
        if (state == Invalid && proposed == input)
            return Invalid;
        input = proposed;
        // A formatter may shorten the string without moving the cursor: position 3 in a string cut
        // to two characters becomes 2.
        pos = std::clamp(proposedPos, 0, int(proposed.size()));
        m_editor->m_acceptedText = proposed;
        return Acceptable;
    }

private:
    VABrowserCellEditor* m_editor;
};

VABrowserCellEditor::VABrowserCellEditor(QWidget* parent) : QLineEdit(parent), m_gate(new FormatterGate(this))
{
    setFrame(false);
    setValidator(m_gate);
    subscribeToWindow();
}

VABrowserCellEditor::~VABrowserCellEditor()
{
    NotificationCenter::defaultCenter().removeObserver(this, VAAbortEditingNotification);
}

void VABrowserCellEditor::setStringValue(const QString& value)
{
    m_settingText = true;
    m_acceptedText = value;
    setText(value);
    m_settingText = false;
}

void VABrowserCellEditor::setFormatter(QValidator* formatter)
{
    m_formatter = formatter;
}

void VABrowserCellEditor::abortEditing()
{
    emit editingShouldEnd();
}

void VABrowserCellEditor::subscribeToWindow()
{
    QWidget* top = window();
    // An editor without a parent is its own window and waits for ParentChange. The set prevents a
    // second subscription when the editor returns to a window.
    if (top == this || m_windows.contains(top))
        return;
    m_windows.insert(top);
    NotificationCenter::defaultCenter().addObserver(this, VAAbortEditingNotification, top,
                                                    [this](const Notification&) { abortEditing(); });
}

bool VABrowserCellEditor::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        subscribeToWindow();
    if (event->type() == QEvent::KeyPress) {
        // Caught here because QWidget::event turns Tab into a focus change before keyPressEvent
        // could see it.
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Tab neither inserts anything nor moves the focus.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void VABrowserCellEditor::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        emit editingShouldEnd();
        return;
    case Qt::Key_Escape:
        // The rename is given up, as in every file manager; the column never
        // sees the key.
        event->accept();
        emit editingShouldBeAbandoned();
        return;
    default:
        QLineEdit::keyPressEvent(event);
    }
}

void VABrowserCellEditor::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    QPen ring(palette().color(QPalette::Active, QPalette::Highlight));
    ring.setWidth(2);
    painter.setPen(ring);
    // A pen 2 wide is centred on its path, so insetting by 1 keeps the whole ring inside the
    // widget.
    painter.drawRect(rect().adjusted(1, 1, -1, -1));
}
