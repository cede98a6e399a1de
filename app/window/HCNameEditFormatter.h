#pragma once
// Filters the typing of entry names: every typed "/" becomes ":" (a name is
// one path component) and a typed "\" is refused with a beep. Only the newly
// typed text is judged, so a name that already holds "\" (disk images allow
// it) can still be edited.

#include <QValidator>

class QLineEdit;

class HCNameEditFormatter : public QValidator {
    Q_OBJECT
public:
    // Follows every field it validates from the moment the field takes the
    // focus, the column browser's editor included.
    explicit HCNameEditFormatter(QObject* parent = nullptr);

    // Lets the formatter know the field's text before each edit; fields that
    // are not followed have all their text judged as typed.
    static void follow(QLineEdit* field);

    // Judges the text inserted between the original selection's start and
    // the proposed caret; rewrites `proposed` in place.
    static State isPartialStringValid(QString& proposed, qsizetype insertedFrom, qsizetype insertedTo);

    State validate(QString& input, int& position) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
