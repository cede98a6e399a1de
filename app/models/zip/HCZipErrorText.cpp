/*
 * Turns ZIP failures into short phrases without a final stop, which longer messages can take in.
 * The overloads for an exception unpack its cause and system error and end in one switch over the
 * causes. The open-failure and file-naming variants put their own wording first and fall back to
 * that same path. HCZipWithReason then sets a phrase below a message as a sentence. Method names
 * come from a separate table, and no state is kept between calls.
 */
#include "HCZipErrorText.h"

#include "ZipException.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>

namespace {
QString tr(const char* text)
{
    // These are free functions without a QObject's tr(), so the context is given by hand.
    // Translations are looked up under this exact string; with another one the texts come out
    // untranslated.
    return QCoreApplication::translate("HCZipErrorText", text);
}

// The last component of the file the exception names.
QString fileNameOf(const CZipException& e)
{
    // Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept:
    // "/tmp/a.z01" gives "a.z01" and "a.zip" stays "a.zip". An empty path gives an empty name.
    const std::string& path = e.m_szFileName;
    return QFile::decodeName(QByteArray::fromStdString(path.substr(path.find_last_of('/') + 1)));
}
}  // namespace

QString HCZipErrorDescription(int cause, int systemError)
{
    // A system error wins over the cause: badZipFile together with ENOENT gives the system's text
    // for ENOENT, not "the archive is damaged". strerror answers in the locale's encoding, hence
    // fromLocal8Bit.
    if (systemError != 0)
        return QString::fromLocal8Bit(std::strerror(systemError));
    // Causes from 1 to just below genericError are read as errno values themselves. Zero and
    // genericError go on to the switch.
    if (cause > 0 && cause < CZipException::genericError)
        return QString::fromLocal8Bit(std::strerror(cause));
    switch (cause) {
    case CZipException::badZipFile:
        return tr("the archive is damaged");
    case CZipException::badCrc:
        return tr("the entry is damaged: its data does not match its checksum");
    case CZipException::badPassword:
        return tr("the password is not correct");
    case CZipException::tooManyVolumes:
        return tr("the archive has too many volumes");
    case CZipException::tooManyFiles:
        return tr("the archive holds too many entries");
    case CZipException::tooLongData:
        return tr("a name, comment or extra field is too long for the archive");
    case CZipException::tooBigSize:
        return tr("the file is too large for the archive");
    case CZipException::dirWithSize:
        return tr("the archive is damaged: a folder entry holds data");
    case CZipException::cdirNotFound:
        return tr("not a ZIP archive");
    case CZipException::noZip64Signature:
        return tr("the archive is damaged: its large-archive directory is missing");
    case CZipException::bytesBeforeInZip64:
        return tr("a Zip64 archive with other data before it (such as a self-extracting program) cannot be changed");
    case CZipException::badAuthCode:
        return tr("the entry is damaged: its data does not match its authentication code");
    case CZipException::noBounds:
        return tr("the archive is damaged: an entry is missing");
    case CZipException::unsafePath:
        return tr("its path leads outside the destination folder");
    case CZipException::unsupportedMethod:
        return tr("the entry is compressed with a method that Halcyon cannot decompress");
    case CZipException::platfNotSupp:
        return tr("the entry was made on a system whose attributes cannot be kept");
    case CZipException::notRemoved:
        return tr("a file could not be removed");
    case CZipException::notRenamed:
        return tr("a file could not be renamed");
    // zlib's result codes: to the user they come to the same thing, so they share one text.
    case CZipException::streamEnd:
    case CZipException::needDict:
    case CZipException::streamError:
    case CZipException::dataError:
    case CZipException::bufError:
        return tr("the entry is damaged: its compressed data cannot be read");
    case CZipException::memError:
        return tr("there is not enough memory");
    case CZipException::versionError:
        return tr("the compression library does not match");
    case CZipException::abortedAction:
    case CZipException::abortedSafely:
        return tr("stopped");
    // The values of HCZipOwnFailure, HCZipChangedOnDisk and HCZipNameWithBackslash in
    // HCZipEditSupport.h, written out as numbers. Change them in both places, or the cause ends in
    // the default text.
    case 200:
        return tr("the entry could not be read or written");
    case 201:
        return tr("the archive changed on disk after it was opened; open it again");
    case 202:
        return tr("its name holds a backslash, which ZIP archives read as a folder separator");
    default:
        return QString::fromUtf8(CZipException::GetInternalErrorDescription(cause, true).c_str());
    }
}

QString HCZipErrorDescription(const CZipException& e)
{
    // Comes before the general path, which would give the system's text alone and lose the
    // volume's name. The inner call passes cause 0 so that only the system error speaks. The
    // two-argument arg() fills both places in one pass, so a "%2" within a file name stays as it
    // is.
    if (e.m_iCause == CZipException::volumeUnreadable)
        return tr("the archive's volume \"%1\" cannot be read: %2")
            .arg(fileNameOf(e), HCZipErrorDescription(0, e.m_iSystemError));
    return HCZipErrorDescription(e.m_iCause, e.m_iSystemError);
}

QString HCZipWithReason(const QString& message, const QString& reason)
{
    // No reason leaves the message as it was, without an empty second line.
    if (reason.isEmpty())
        return message;
    // Only the first character is raised, so a reason that starts with a quoted file name keeps
    // its case.
    return message + u'\n' + reason.left(1).toUpper() + reason.mid(1) + u'.';
}

QString HCZipWithReason(const QString& message, const CZipException& e)
{
    return HCZipWithReason(message, HCZipErrorDescription(e));
}

QString HCZipErrorDescriptionNamingFile(const CZipException& e)
{
    const QString name = fileNameOf(e);
    // The file is named only for system errors, and only when the exception carries a name;
    // otherwise the text would start with empty quotes.
    if (!e.IsSystemError() || name.isEmpty())
        return HCZipErrorDescription(e);
    if (e.m_iSystemError == EEXIST)
        return tr("a file named \"%1\" is in the way").arg(name);
    return tr("\"%1\": %2").arg(name, HCZipErrorDescription(e));
}

QString HCZipOpenFailureDescription(const CZipException& e)
{
    // Here the cause alone decides for the four listed cases, even when a system error is set. In
    // the default branch the system error comes first again.
    switch (e.m_iCause) {
    case CZipException::cdirNotFound:
        return tr("not a ZIP archive");
    case CZipException::badZipFile:
        return tr("the archive is damaged: its directory cannot be read");
    case CZipException::noZip64Signature:
        return tr("the archive is damaged: its large-archive directory is missing");
    case CZipException::noCallback:
        return tr("it is one volume of an archive whose other volumes are missing");
    default:
        return HCZipErrorDescription(e);
    }
}

QString HCZipMethodName(int method)
{
    // Format names stay untranslated; only descriptive words go through tr(). Numbers without a
    // case keep their value, so 7 becomes "method 7".
    switch (method) {
    case 0: return tr("stored");
    case 1: return QStringLiteral("Shrink");
    case 2:
    case 3:
    case 4:
    case 5: return QStringLiteral("Reduce");
    case 6: return QStringLiteral("Implode");
    case 8: return QStringLiteral("Deflate");
    case 9: return QStringLiteral("Deflate64");
    case 10: return QStringLiteral("PKWARE DCL Implode");
    case 12: return QStringLiteral("bzip2");
    case 14: return QStringLiteral("LZMA");
    case 16: return QStringLiteral("IBM z/OS CMPSC");
    case 18: return QStringLiteral("IBM TERSE");
    case 19: return QStringLiteral("IBM LZ77");
    case 20:
    case 93: return QStringLiteral("Zstandard");
    case 94: return QStringLiteral("MP3");
    case 95: return QStringLiteral("xz");
    case 96: return QStringLiteral("JPEG");
    case 97: return QStringLiteral("WavPack");
    case 98: return QStringLiteral("PPMd");
    // What is left of an AES record the engine does not know.
    case 99: return tr("AES encryption of an unknown kind");
    default: return tr("method %1").arg(method);
    }
}
