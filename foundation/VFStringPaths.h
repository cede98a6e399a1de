#pragma once
// Paths, file references, aliases and Pascal strings for text. On Linux a
// file reference is a POSIX path and an alias is a symbolic link.

#include "FileReference.h"

#include <QString>

#include <optional>

namespace VFString {

// The item's path, nullopt when the reference no longer leads to an item or
// the path is longer than the system allows.
std::optional<QString> stringWithFSRef(const FileReference& reference);
// False when nothing exists at the path.
bool getFSRef(const QString& path, FileReference* reference);
bool getFSSpec(const QString& path, FileSpecification* fileSpecification);

// The target of a chain of links, the path itself when it is no link, and
// nullopt when nothing exists there or the chain is broken or circular.
std::optional<QString> resolveAliasFile(const QString& path);

// A length-prefixed Mac Roman string; at most `size` bytes are looked at, so
// a length byte that overstates the buffer cannot lead the read past it.
QString stringWithPascalString(const unsigned char* pascal, qsizetype size = 256);
// False when the text has no Mac Roman form or does not fit the buffer
// (length byte included, 255 characters at most).
bool pascalString(const QString& text, unsigned char* buffer, qsizetype size);

// Without leading and trailing spaces and tabs; line breaks are kept.
QString trimWhitespace(const QString& text);

// The path with the home folder written as "~"; other paths as they are.
QString abbreviatingWithTildeInPath(const QString& path);

}  // namespace VFString
