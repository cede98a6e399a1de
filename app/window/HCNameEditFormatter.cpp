/*
 * Judges an edit of a name by working out which part of the text it inserted. The text before the
 * edit is kept as a property on the field itself, set by follow() and refreshed after each change;
 * validate() compares it with the proposed text and hands the differing span to
 * isPartialStringValid(). An event filter on the whole application begins the following when a
 * field using this formatter takes the focus.
 */
#include "HCNameEditFormatter.h"

#include "VABrowserCellEditor.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>

#include <algorithm>

namespace {
constexpr const char* kOriginalProperty = "HCNameEditOriginal";

// The field being edited: the focused one, when it is followed.
const QLineEdit* followedField()
{
    // A validator is not told which field it serves, so the field is found through the focus,
    // going up from the focused widget.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (auto* field = qobject_cast<QLineEdit*>(w); field && field->property(kOriginalProperty).isValid())
            return field;
    return nullptr;
}
}  // namespace

HCNameEditFormatter::HCNameEditFormatter(QObject* parent) : QValidator(parent)
{
    if (qApp)
        qApp->installEventFilter(this);
}

bool HCNameEditFormatter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (auto* field = qobject_cast<QLineEdit*>(watched)) {
            auto* cellEditor = qobject_cast<VABrowserCellEditor*>(field);
            if (field->validator() == this || (cellEditor && cellEditor->formatter() == this))
                follow(field);
        }
    }
    return QValidator::eventFilter(watched, event);
}

void HCNameEditFormatter::follow(QLineEdit* field)
{
    // A second call must not connect again. An empty text still makes a valid property, so an
    // empty field counts as followed.
    if (field->property(kOriginalProperty).isValid())
        return;
    field->setProperty(kOriginalProperty, field->text());
    // The signal comes after validation, so validate() still finds the text from before the edit.
    connect(field, &QLineEdit::textChanged, field, [field](const QString& text) {
        field->setProperty(kOriginalProperty, text);
    });
}

QValidator::State HCNameEditFormatter::isPartialStringValid(QString& proposed, qsizetype from, qsizetype to)
{
    // A span that is reversed or out of range shrinks to an empty one, which is acceptable.
    from = std::clamp<qsizetype>(from, 0, proposed.size());
    to = std::clamp<qsizetype>(to, from, proposed.size());
    // Backslashes are sought before a slash is replaced, so a refused text is left unaltered.
    for (qsizetype i = from; i < to; ++i) {
        if (proposed[i] == u'\\') {
            QApplication::beep();
            return Invalid;
        }
    }
    // Every typed slash, not only the first: one left over would make the
    // rename fail.
    for (qsizetype i = from; i < to; ++i)
        if (proposed[i] == u'/')
            proposed[i] = u':';
    return Acceptable;
}

QValidator::State HCNameEditFormatter::validate(QString& input, int& position) const
{
    const QLineEdit* field = followedField();
    const QString original = field ? field->property(kOriginalProperty).toString() : QString();
    // One edit replaced original[start, end) and left the caret after what
    // it inserted: recover where the inserted part began.
    const qsizetype suffix = input.size() - position;
    const qsizetype end = std::max<qsizetype>(0, original.size() - suffix);
    qsizetype prefix = 0;
    while (prefix < original.size() && prefix < input.size() && original[prefix] == input[prefix])
        ++prefix;
    // The common prefix can run too far when letters repeat: "a" typed after the first letter of
    // "aa" gives "aaa" with the caret at 2, so prefix is 2 but end is 1, and the span is [1, 2). A
    // deletion gives an empty span.
    const qsizetype start = std::min({prefix, qsizetype(position), end});
    return isPartialStringValid(input, start, position);
}
