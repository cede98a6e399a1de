#pragma once
// The manifest at the root of a plug-in bundle ("manifest.json"): a JSON
// object whose "identifier" names the plug-in and whose integer "version"
// orders its builds, and whose "library" names the library the host loads,
// relative to the bundle. The installer reads only these three entries.

#include <QString>

class QJsonValue;

inline const QString HalcyonCMIdentifier = QStringLiteral("com.vantor.HalcyonCM");

namespace PluginManifest {

inline const QString fileName = QStringLiteral("manifest.json");

// The identifier, or empty when the bundle or its manifest cannot be read.
QString identifier(const QString& bundlePath);

// The library entry as written; empty when the bundle, its manifest or the
// entry is missing.
QString library(const QString& bundlePath);

// The version of the bundle at the path; 0 when the bundle, its manifest or
// the entry is missing.
int version(const QString& bundlePath);

// A version entry as an integer: numbers are truncated and clamped to int,
// strings give their leading integer ("12b" is 12), anything else 0.
int versionValue(const QJsonValue& value);

}  // namespace PluginManifest
