// The file-manager plug-in's side of the preferences: the defaults it writes
// into the shared domain and the settings it reads by document type name.
#include "HCPrefsModel.h"

#include "HCDocument.h"
#include "UserDefaults.h"

namespace {
// HCZipArchiveType itself is left out and isZip adds it. The new-archive getters further down
// compare with HCZipArchiveType alone, so the types listed here get 0 or an empty comment from
// those. The list is built once, at the first call.
const QStringList& zipFamily()
{
    static const QStringList types{HCJavaArchiveType, HCWebApplicationArchiveType, HCEnterpriseArchiveType,
                                   HCComicBookZipArchiveType};
    return types;
}

// Unlike zipFamily, this list includes the plain type. It serves the settings that all four types
// share; the compression level differs by type and is looked up separately.
const QStringList& tarFamily()
{
    static const QStringList types{HCTarArchiveType, HCGzipCompressedFileType, HCBzip2CompressedFileType,
                                   HCUnixCompressedFileType};
    return types;
}

bool isZip(const QString& type)
{
    return type == HCZipArchiveType || zipFamily().contains(type);
}

// An ISO image does not count as a disk image here, so it gets no volume size, format or password
// from the getters below; it has its own ask setting and file systems.
bool isDiskImage(const QString& type)
{
    return type == HCDiskImageType || type == HCMasterImageType;
}

// Default for both password keys, in the form HCPasswordData gives an empty string rather than as
// a bare empty array.
QByteArray emptyPassword()
{
    return HCPasswordData(QString());
}
}  // namespace

// The type of each value matters as much as the value, because writeAbsentDefaults picks its
// presence test from it. Writing 0 instead of quint64(0) for a volume size would change both the
// stored type and the test. The table is built at the first call and shared by reference
// afterwards.
const QList<std::pair<QString, QVariant>>& HCPrefsModel::plugInDefaults()
{
    static const QList<std::pair<QString, QVariant>> defaults{
        {HCShowInvisibleFilesKey, false},
        {HCDefaultViewTypeKey, 27704},
        {HCQuitOnCloseKey, false},
        {HCMDeleteAfterArchivingKey, false},
        {HCMDeleteAfterExtractingKey, false},
        {HCMIconsShownKey, true},
        {HCMBrowseMenuShownKey, true},
        {HCCreateNewArchiveOnLaunchKey, true},
        {HCOpenDMGAsReadOnlyKey, 30001},
        {HCMArchiveMoreItemsTypeKey, 30002},
        {HCMAskForArchiveNameKey, false},
        {HCMExtensionHiddenKey, true},
        {HCZipNewArchiveAskKey, 30000},
        {HCZipArchiveCommentKey, QString("")},
        {HCZipVolumeSizeKey, quint64(0)},
        {HCDmgNewArchiveAskKey, 30000},
        {HCDmgFormatKey, 26009},
        {HCDmgVolumeSizeKey, quint64(0)},
        {HCDmgUsesPasswordKey, false},
        {HCDmgPasswordKey, emptyPassword()},
        {HCIsoNewArchiveAskKey, 30000},
        {HCIsoFileSystemsKey, QStringList{QStringLiteral("ISO9660"), QStringLiteral("UDF"), QStringLiteral("HFS+")}},
        {HCZipArchivingAskKey, 30000},
        {HCZipCompressionLevelKey, 6},
        {HCZipCommentKey, QString("")},
        {HCZipUsesPasswordKey, false},
        {HCZipPasswordKey, emptyPassword()},
        {HCZipEncryptMethodKey, 30007},
        {HCZipPreserveMacContentsKey, true},
        {HCTarArchivingAskKey, 30000},
        {HCTarGzipCompressionLevelKey, 6},
        {HCTarBzipCompressionLevelKey, 6},
        {HCTarUnixCompressionLevelKey, 5},
        {HCTarPreserveMacContentsKey, true},
        {HCRecentLocationsKey, QStringList()},
        {HCFavoriteLocationsKey, QStringList()},
        {HCCheckUpdatesPeriodicallyKey, false},
        {HCCheckUpdatesIntervalKey, 0},
    };
    return defaults;
}

// A boolean or integer counts as present only when it reads as one, so a
// damaged value is replaced by its default; other kinds count when stored.
void HCPrefsModel::writeAbsentDefaults(UserDefaults& defaults)
{
    // Has to come before the presence tests, so that they run against the synchronized domain.
    defaults.synchronize();
    for (const auto& [key, value] : plugInDefaults()) {
        bool present = false;
        // For the ZIP compression level the default 6 is an int, so hasStoredInteger decides. For
        // the ZIP volume size, a quint64, the default branch accepts whatever is stored.
        switch (value.typeId()) {
        case QMetaType::Bool:
            present = defaults.hasStoredBool(key);
            break;
        case QMetaType::Int:
            present = defaults.hasStoredInteger(key);
            break;
        default:
            present = defaults.hasStoredValue(key);
            break;
        }
        // Values that are present stay untouched, so running this again fills in only what is
        // still absent.
        if (!present)
            defaults.setObject(value, key);
    }
}

// Each test is for one exact type, so members of the ZIP family such as a Java archive get 0 here,
// although archivingAskForDocumentType gives them the ZIP answer.
int HCPrefsModel::newArchiveAskForDocumentType(const QString& type) const
{
    if (type == HCZipArchiveType)
        return zipNewArchiveAsk();
    if (type == HCDiskImageType)
        return dmgNewArchiveAsk();
    if (type == HCIsoDiskImageType)
        return isoNewArchiveAsk();
    return 0;
}

// Sizes are in bytes, as the preferences window stores them. A type without a volume size gives 0,
// which is also the stored default.
quint64 HCPrefsModel::volumeSizeForDocumentType(const QString& type) const
{
    if (type == HCZipArchiveType)
        return zipVolumeSize();
    if (isDiskImage(type))
        return dmgVolumeSize();
    return 0;
}

QString HCPrefsModel::archiveCommentForDocumentType(const QString& type) const
{
    return type == HCZipArchiveType ? zipArchiveComment() : QString("");
}

// 0 marks a type without a format. It differs from the formats the preferences window offers,
// which run from 26009 to 26013.
int HCPrefsModel::archiveFormatForDocumentType(const QString& type) const
{
    return isDiskImage(type) ? dmgFormat() : 0;
}

QStringList HCPrefsModel::fileSystemsForDocumentType(const QString& type) const
{
    return type == HCIsoDiskImageType ? isoFileSystems() : QStringList();
}

int HCPrefsModel::archivingAskForDocumentType(const QString& type) const
{
    if (isZip(type))
        return zipArchivingAsk();
    if (tarFamily().contains(type))
        return tarArchivingAsk();
    return 0;
}

// The ZIP family shares one level, while gzip, bzip2 and Unix compress each have their own. A
// plain tar type matches none of the tests and gives 0.
int HCPrefsModel::compressionLevelForDocumentType(const QString& type) const
{
    if (isZip(type))
        return zipCompressionLevel();
    if (type == HCGzipCompressedFileType)
        return tarGzipCompressionLevel();
    if (type == HCBzip2CompressedFileType)
        return tarBzipCompressionLevel();
    if (type == HCUnixCompressedFileType)
        return tarUnixCompressionLevel();
    return 0;
}

QString HCPrefsModel::commentForDocumentType(const QString& type) const
{
    return isZip(type) ? zipComment() : QString("");
}

// Tests the same types in the same order as passwordForDocumentType, so the switch and the
// password come from the same group of settings. Keep the two in step when adding a type.
bool HCPrefsModel::usesPasswordForDocumentType(const QString& type) const
{
    if (isZip(type))
        return zipUsesPassword();
    if (isDiskImage(type))
        return dmgUsesPassword();
    return false;
}

QByteArray HCPrefsModel::passwordForDocumentType(const QString& type) const
{
    if (isZip(type))
        return zipPassword();
    if (isDiskImage(type))
        return dmgPassword();
    return QByteArray("");
}

// A disk image can have a password but has no method setting here, so it gives 0 like the types
// without encryption.
int HCPrefsModel::encryptMethodForDocumentType(const QString& type) const
{
    return isZip(type) ? zipEncryptMethod() : 0;
}

bool HCPrefsModel::preserveMacContentsForDocumentType(const QString& type) const
{
    if (isZip(type))
        return zipPreserveMacContents();
    if (tarFamily().contains(type))
        return tarPreserveMacContents();
    return false;
}
