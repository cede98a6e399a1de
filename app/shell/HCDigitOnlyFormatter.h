#pragma once
// The formatter of the application's numeric fields: an edit is accepted when
// every character it inserts is a digit, so deleting always works and text
// already in the field is never judged. Attached to a line edit, it follows
// the field's text to know what each edit inserted.

#include <QString>
#include <QValidator>
#include <QVariant>

class QLineEdit;

class HCDigitOnlyFormatter : public QValidator {
    Q_OBJECT
public:
    explicit HCDigitOnlyFormatter(QObject* parent = nullptr);
    // Validates the line edit's typing from now on.
    static HCDigitOnlyFormatter* attachTo(QLineEdit* field);

    // The inserted text runs from the original selection's start to the
    // proposed selection's start.
    static bool isPartialStringValid(const QString& proposed, qsizetype proposedSelectionStart,
                                     const QString& original, qsizetype originalSelectionStart);
    // The object itself when it is a string, else nothing.
    static QVariant stringForObjectValue(const QVariant& object);
    static bool getObjectValue(QVariant* object, const QString& string);

    State validate(QString& input, int& pos) const override;

private:
    QString m_original;
};
