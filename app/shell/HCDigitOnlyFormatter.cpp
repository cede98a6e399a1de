/*
 * Works out which characters an edit put into a line edit by comparing the new text with the text
 * before it, and refuses the edit unless they are all digits. attachTo() stores the starting text
 * and follows later changes, so validate() has the earlier text at hand.
 */
#include "HCDigitOnlyFormatter.h"

#include <QLineEdit>

#include <algorithm>

HCDigitOnlyFormatter::HCDigitOnlyFormatter(QObject* parent)
    : QValidator(parent)
{
}

HCDigitOnlyFormatter* HCDigitOnlyFormatter::attachTo(QLineEdit* field)
{
    auto* formatter = new HCDigitOnlyFormatter(field);
    formatter->m_original = field->text();
    // The line edit validates before it reports a change, so validate() still sees the old text
    // here.
    connect(field, &QLineEdit::textChanged, formatter, [formatter](const QString& text) { formatter->m_original = text; });
    field->setValidator(formatter);
    return formatter;
}

bool HCDigitOnlyFormatter::isPartialStringValid(const QString& proposed, qsizetype proposedSelectionStart,
                                                const QString& original, qsizetype originalSelectionStart)
{
    // A cursor at or before the start means that nothing was inserted, as after a deletion.
    if (proposedSelectionStart <= originalSelectionStart)
        return true;
    const QStringView inserted =
        QStringView(proposed).mid(originalSelectionStart, proposedSelectionStart - originalSelectionStart);
    Q_UNUSED(original);
    // QChar::isDigit() would also let through the digits of other scripts.
    return std::all_of(inserted.begin(), inserted.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QVariant HCDigitOnlyFormatter::stringForObjectValue(const QVariant& object)
{
    return object.typeId() == QMetaType::QString ? object : QVariant();
}

bool HCDigitOnlyFormatter::getObjectValue(QVariant* object, const QString& string)
{
    if (object)
        *object = string;
    return true;
}

QValidator::State HCDigitOnlyFormatter::validate(QString& input, int& pos) const
{
    // One edit replaced original[start, end) and left the cursor after what
    // it inserted: recover where the replaced part began.
    const qsizetype suffix = input.size() - pos;
    // The text behind the cursor is the same before and after the edit. When "12345" becomes
    // "1295" with the cursor at 3, one character follows it, so the replaced part ended at 5 - 1 =
    // 4.
    const qsizetype end = std::max<qsizetype>(0, m_original.size() - suffix);
    qsizetype prefix = 0;
    while (prefix < m_original.size() && prefix < input.size() && m_original[prefix] == input[prefix])
        ++prefix;
    // The common prefix alone can reach too far among equal digits: "11" made "111" with the
    // cursor at 2 has prefix 2 but end 1, so the start is 1 and the inserted "1" is judged.
    const qsizetype start = std::min({prefix, qsizetype(pos), end});
    return isPartialStringValid(input, pos, m_original, start) ? Acceptable : Invalid;
}
