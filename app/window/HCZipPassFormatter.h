#pragma once
// Keeps ZIP passwords to characters 0 to 127, which every reader decodes
// alike: an edit that types a character above 127 is refused (the field then
// reports inputRejected). Only newly typed text is judged.

#include <QString>
#include <QValidator>

class QLineEdit;

class HCZipPassFormatter : public QValidator {
    Q_OBJECT
public:
    explicit HCZipPassFormatter(QObject* parent = nullptr);
    // Validates the line edit's typing from now on.
    static HCZipPassFormatter* attachTo(QLineEdit* field);

    // `inserted` is what one edit typed.
    static bool isPartialStringValid(QStringView inserted);

    State validate(QString& input, int& pos) const override;

private:
    QString m_original;
};
