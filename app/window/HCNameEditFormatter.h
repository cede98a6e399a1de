#pragma once
// Filters the typing of entry names: a typed "/" becomes ":" (a name is one
// path component) and a typed "\" is refused with a beep.

#include <QValidator>

class HCNameEditFormatter : public QValidator {
    Q_OBJECT
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override;
};
