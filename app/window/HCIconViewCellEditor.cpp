/*
 * Edits one label in place and lets the formatter judge each change after it has reached the
 * document. judgeChange compares the text with the last accepted one and either keeps it, replaces
 * it with the formatter's rewrite or puts the accepted text back. Return, Enter, focus loss and
 * the window's notification meet in abortEditing, while Escape sends its own signal. Both ways set
 * m_ending, which is never cleared, so an editor announces its end once and serves a single edit.
 */
#include "HCIconViewCellEditor.h"

#include "NotificationCenter.h"
#include "VABrowserCellEditor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QTextBlock>
#include <QValidator>

HCIconViewCellEditor::HCIconViewCellEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(false);
    document()->setDocumentMargin(2);
    connect(this, &QPlainTextEdit::textChanged, this, &HCIconViewCellEditor::judgeChange);
}

HCIconViewCellEditor::~HCIconViewCellEditor()
{
    // The registered callback captures this, so it must not outlive the editor.
    NotificationCenter::defaultCenter().removeObserver(this, VAAbortEditingNotification);
}

void HCIconViewCellEditor::setStringValue(const QString& value, bool selectAll)
{
    // setPlainText emits textChanged before it returns. The flag keeps judgeChange from testing
    // this text against the old accepted one and undoing it.
    m_settingText = true;
    setPlainText(value);
    m_settingText = false;
    m_acceptedText = value;
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    // Moving from the end back to the start with the anchor kept selects everything and leaves the
    // caret at the start.
    if (selectAll)
        cursor.movePosition(QTextCursor::Start, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void HCIconViewCellEditor::judgeChange()
{
    if (m_settingText)
        return;
    const QString typed = toPlainText();
    // textChanged also comes for changes of formatting alone, which need no verdict.
    if (typed == m_acceptedText)
        return;
    QString proposed = typed;
    int position = textCursor().position();
    // validate may rewrite both the text and the caret position, so it gets copies. An
    // Intermediate result counts as accepted, which lets a name pass through unfinished states
    // while it is typed.
    const QValidator::State state = m_formatter ? m_formatter->validate(proposed, position) : QValidator::Invalid;
    // A refusal that rewrote the text still shows the rewrite.
    if (!m_formatter || (state == QValidator::Invalid && proposed == typed)) {
        // Moves the caret back by as much as the text had grown. Typing x after the a of abc gives
        // axbc with the caret at 2; 2 - (4 - 3) = 1 puts it after the a again. The clamp covers
        // changes that would lead outside the accepted text.
        const int back = std::clamp(textCursor().position() - int(typed.size() - m_acceptedText.size()), 0,
                                    int(m_acceptedText.size()));
        m_settingText = true;
        setPlainText(m_acceptedText);
        m_settingText = false;
        QTextCursor cursor = textCursor();
        cursor.setPosition(back);
        setTextCursor(cursor);
        return;
    }
    m_acceptedText = proposed;
    if (proposed != typed) {
        m_settingText = true;
        setPlainText(proposed);
        m_settingText = false;
        QTextCursor cursor = textCursor();
        // setPlainText sent the caret to the start, so it goes where the formatter left it, kept
        // within the rewritten text.
        cursor.setPosition(std::clamp(position, 0, int(proposed.size())));
        setTextCursor(cursor);
    }
}

void HCIconViewCellEditor::abortEditing()
{
    // Ending the edit can itself take the focus away and lead back here; the flag stops a second
    // signal.
    if (m_ending)
        return;
    m_ending = true;
    emit editingShouldEnd();
}

bool HCIconViewCellEditor::event(QEvent* event)
{
    // Tab neither leaves the editor nor goes into the name.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Caught before QPlainTextEdit::event, which could use the key to move the focus or pass
        // it on to keyPressEvent.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void HCIconViewCellEditor::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        abortEditing();
        return;
    case Qt::Key_Escape:
        event->accept();
        if (!m_ending) {
            // The focus leaving as the editor goes must not hand the text over.
            m_ending = true;
            emit editingShouldBeAbandoned();
        }
        return;
    default:
        QPlainTextEdit::keyPressEvent(event);
    }
}

void HCIconViewCellEditor::focusOutEvent(QFocusEvent* event)
{
    // The base class runs first, as abortEditing emits a signal whose receiver may close the
    // editor.
    QPlainTextEdit::focusOutEvent(event);
    // Another window or a menu taking the focus leaves the editing open.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        abortEditing();
}

void HCIconViewCellEditor::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // Done on showing rather than in the constructor, since the editor may be placed in another
    // window before then.
    subscribeToWindow();
}

void HCIconViewCellEditor::subscribeToWindow()
{
    QWidget* top = window();
    // Showing again in the same window keeps the registration; a different window replaces it, so
    // there is one at a time.
    if (!top || top == m_window)
        return;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.removeObserver(this, VAAbortEditingNotification);
    m_window = top;
    center.addObserver(this, VAAbortEditingNotification, top, [this](const Notification&) { abortEditing(); });
}

void HCIconViewCellEditor::paintEvent(QPaintEvent* event)
{
    QPlainTextEdit::paintEvent(event);
    // A focus ring, in the theme's colours so it reads on dark themes too.
    QPainter painter(viewport());
    QPen ring(palette().color(QPalette::Highlight));
    ring.setWidth(2);
    painter.setPen(ring);
    // The pen is two wide and centred on the outline, so the inset of one keeps the whole ring
    // inside the viewport.
    painter.drawRect(viewport()->rect().adjusted(1, 1, -1, -1));
}
