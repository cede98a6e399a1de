#pragma once
// What a ZIP failure means, in words a person understands: the system's own
// text for system errors, and for the engine's causes what happened to the
// archive or the entry rather than a number.

#include <QString>

class CZipException;

// One sentence without a final stop, such as "the archive is damaged: its
// directory points past the end".
QString HCZipErrorDescription(const CZipException& e);
QString HCZipErrorDescription(int cause, int systemError = 0);
// A message with its reason in words after it, on a line of its own and as a
// sentence: "Cannot open archive "a.zip" for modifying. Error code: 101.\nThe archive
// is damaged."
QString HCZipWithReason(const QString& message, const QString& reason);
QString HCZipWithReason(const QString& message, const CZipException& e);
// The reason of a failure that met a file of its own, named (a volume whose
// name is taken, a folder that cannot be made): what the exception carries.
QString HCZipErrorDescriptionNamingFile(const CZipException& e);
// Why an archive cannot be opened.
QString HCZipOpenFailureDescription(const CZipException& e);
// The name of an entry's compression method, as its makers call it
// ("bzip2", "LZMA"), or "method N" for one without a known name.
QString HCZipMethodName(int method);
