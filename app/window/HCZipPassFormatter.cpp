/*
 * Refuses an edit by comparing the proposed text with the last text the field held and checking
 * only what was typed.
 */
#include "HCZipPassFormatter.h"

#include <QLineEdit>

#include <algorithm>

HCZipPassFormatter::HCZipPassFormatter(QObject* parent)
    : QValidator(parent)
{
}

HCZipPassFormatter* HCZipPassFormatter::attachTo(QLineEdit* field)
{
    auto* formatter = new HCZipPassFormatter(field);
    formatter->m_original = field->text();
    // The copy follows every change, also those made by code, so it is the text before the next
    // edit.
    connect(field, &QLineEdit::textChanged, formatter, [formatter](const QString& text) { formatter->m_original = text; });
    field->setValidator(formatter);
    return formatter;
}

bool HCZipPassFormatter::isPartialStringValid(QStringView inserted)
{
    return std::all_of(inserted.begin(), inserted.end(), [](QChar c) { return c.unicode() <= 127; });
}

QValidator::State HCZipPassFormatter::validate(QString& input, int& pos) const
{
    // What the edit typed lies between the unchanged start and the cursor.
    qsizetype start = 0;
    // With "abc" before and "abXc" proposed at cursor 3, start stops at 2 and only "X" is judged.
    while (start < m_original.size() && start < pos && m_original[start] == input[start])
        ++start;
    return isPartialStringValid(QStringView(input).mid(start, pos - start)) ? Acceptable : Invalid;
}
