/*
 * Reads single entries from the manifest at a bundle's root and turns versions of differing JSON
 * types into a comparable int. Each lookup opens and parses the file anew, so nothing is cached
 * between calls and a replaced bundle is seen at once. Failures are not reported apart: they come
 * out as an empty text or 0.
 */
#include "PluginManifest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

QJsonObject readManifest(const QString& bundlePath)
{
    QFile file(bundlePath + QLatin1Char('/') + PluginManifest::fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A manifest is a few lines; refuse to read something that is not one.
    const QByteArray data = file.read(1 << 20);
    // Text that is not valid JSON, or whose top level is not an object, gives an empty object
    // here, so the callers' lookups find nothing and need no error path. A file cut off at the
    // read limit normally ends up the same way.
    return QJsonDocument::fromJson(data).object();
}

// Converting a double outside int's range is undefined in C++, so NaN and both ends are dealt with
// before the cast. 2.9 gives 2, -2.9 gives -2 and 1e12 gives INT_MAX.
int clampedInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return int(std::trunc(value));
}

// Skips leading spaces, takes one optional sign, then digits up to the first other character: "
// -7x" gives -7, and text without digits gives 0.
int leadingInteger(const QString& text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
        negative = text.at(at++) == QLatin1Char('-');
    long long magnitude = 0;
    while (at < text.size() && text.at(at) >= QLatin1Char('0') && text.at(at) <= QLatin1Char('9')) {
        // The cap keeps a long run of digits from overflowing: at most 2^40 * 10 + 9 is ever
        // computed, which fits a long long. As 2^40 is beyond int, a capped number still clamps to
        // INT_MAX or INT_MIN.
        magnitude = std::min<long long>(magnitude * 10 + (text.at(at).unicode() - '0'), 1LL << 40);
        ++at;
    }
    return clampedInt(double(negative ? -magnitude : magnitude));
}

}  // namespace

namespace PluginManifest {

QString identifier(const QString& bundlePath)
{
    return readManifest(bundlePath).value(QStringLiteral("identifier")).toString();
}

QString library(const QString& bundlePath)
{
    return readManifest(bundlePath).value(QStringLiteral("library")).toString();
}

int version(const QString& bundlePath)
{
    return versionValue(readManifest(bundlePath).value(QStringLiteral("version")));
}

int versionValue(const QJsonValue& value)
{
    if (value.isDouble())
        return clampedInt(value.toDouble());
    if (value.isString())
        return leadingInteger(value.toString());
    return 0;
}

}  // namespace PluginManifest
