#pragma once
// Entry names: no "/" may be typed, and ":" is shown as "-".

#include <QValidator>

class DemoNameFormatter : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& /*pos*/) const override
    {
        if (input.contains(QLatin1Char('/')))
            return Invalid;
        input.replace(QLatin1Char(':'), QLatin1Char('-'));
        return Acceptable;
    }
};
