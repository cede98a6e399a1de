#pragma once
// Reads the XML property lists that the disk-image command prints:
// dictionaries become QVariantMap, arrays QVariantList, strings, integers,
// reals, booleans, data and dates their Qt values.

#include <QByteArray>
#include <QVariant>

#include <optional>

// nullopt when the bytes are not one well-formed property list.
std::optional<QVariant> HCDmgParsePropertyList(const QByteArray& xml);
