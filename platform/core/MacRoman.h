#pragma once
// Mac Roman text, the character set of Pascal strings and classic Mac names.
// Qt has no codec for it, so the table is our own.

#include <QByteArray>
#include <QString>

#include <optional>

namespace MacRoman {

QString toUnicode(const QByteArray& bytes);

// nullopt when a character has no Mac Roman form. Decomposed accents are
// composed first, since Mac Roman only has precomposed letters.
std::optional<QByteArray> fromUnicode(const QString& text);

}  // namespace MacRoman
