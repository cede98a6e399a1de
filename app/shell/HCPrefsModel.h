/*
 * Turns a flat store of string keys into typed getters and setters, and names the notifications
 * through which other code follows a change. A call enters at a public accessor and takes one of
 * two private routes: mainValue and setMainValue for main settings, viewSize and setViewValue for
 * view options; the route decides whether the domain is synchronised and which centre hears of the
 * change. Lookups by document or type name sit above the plain accessors and pick the setting
 * belonging to that family. Construction has a fixed order, since defaults are registered before
 * older stored values are repaired.
 */
#pragma once
// Every persistent setting of Halcyon. The values live in the shared
// preference domain (UserDefaults), which the file-manager plug-in reads and
// writes too; the model keeps no state of its own.
//
// Main settings synchronise the domain on every read and write, and their
// setters announce the change on the distributed centre with the object
// "HCPrefsModelObject", so the windows of both processes follow. View options
// are read and written without synchronising and announced on the local
// centre with the model as object. Key, value and notification strings are
// shared with the plug-in, misspellings included.

#include "HCListColumn.h"
#include "HCModelPreferences.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QStringList>

#include <optional>

// Forward declarations suffice because the class handles both types through pointers and
// references. A source file that passes a pointer to a class derived from Document still has to
// include that class's header, since the conversion to const Document* needs the complete type.
class Document;
class UserDefaults;

// Main settings: keys.
inline const QString HCMainPrefsValidatedKey = QStringLiteral("HCMainPrefsValidated");
// The flag for the view options is kept among the main settings, as an entry separate from
// HCMainPrefsValidated, so one can be set while the other is clear. This header has no change
// notification for either flag.
inline const QString HCViewPrefsValidatedKey = QStringLiteral("HCViewPrefsValidated");
// inline makes the constant a single object shared by the source files that include this header,
// and QStringLiteral lays out the text at compile time. The quoted text is what gets persisted:
// the C++ name can be changed freely, while changing the text leaves values stored under the old
// one unread.
inline const QString HCShowInvisibleFilesKey = QStringLiteral("HCShowInvisibleFiles");
inline const QString HCDefaultViewTypeKey = QStringLiteral("HCDefaultViewType");
inline const QString HCQuitOnCloseKey = QStringLiteral("HCQuitOnClose");
inline const QString HCMDeleteAfterArchivingKey = QStringLiteral("HCMDeleteAfterArchiving");
inline const QString HCMDeleteAfterExtractingKey = QStringLiteral("HCMDeleteAfterExtracting");
inline const QString HCMIconsShownKey = QStringLiteral("HCMIconsShown");
inline const QString HCMBrowseMenuShownKey = QStringLiteral("HCMBrowseMenuShown");
inline const QString HCCreateNewArchiveOnLaunchKey = QStringLiteral("HCCreateNewArchiveOnLaunch");
inline const QString HCOpenDMGAsReadOnlyKey = QStringLiteral("HCOpenDMGAsReadOnly");
inline const QString HCMArchiveMoreItemsTypeKey = QStringLiteral("HCMArchiveMoreItemsType");
inline const QString HCMAskForArchiveNameKey = QStringLiteral("HCMAskForArchiveName");
inline const QString HCMExtensionHiddenKey = QStringLiteral("HCMExtensionHidden");
inline const QString HCZipNewArchiveAskKey = QStringLiteral("HCZipNewArchiveAsk");
inline const QString HCZipArchiveCommentKey = QStringLiteral("HCZipArchiveComment");
inline const QString HCZipVolumeSizeKey = QStringLiteral("HCZipVolumeSize");
// The stored name says Image where the constant says Archive, and the same holds for
// HCIsoNewArchiveAskKey. A search of the domain has to look for "HCDmgNewImageAsk".
inline const QString HCDmgNewArchiveAskKey = QStringLiteral("HCDmgNewImageAsk");
inline const QString HCDmgFormatKey = QStringLiteral("HCDmgFormat");
inline const QString HCDmgVolumeSizeKey = QStringLiteral("HCDmgVolumeSize");
inline const QString HCDmgUsesPasswordKey = QStringLiteral("HCDmgUsesPassword");
inline const QString HCDmgPasswordKey = QStringLiteral("HCDmgPassword");
inline const QString HCIsoNewArchiveAskKey = QStringLiteral("HCIsoNewImageAsk");
inline const QString HCIsoFileSystemsKey = QStringLiteral("HCIsoFileSystems");
inline const QString HCZipArchivingAskKey = QStringLiteral("HCZipArchivingAsk");
inline const QString HCZipCompressionLevelKey = QStringLiteral("HCZipCompressionLevel");
// Separate from HCZipArchiveCommentKey: "HCZipComment" and "HCZipArchiveComment" are two entries
// with their own accessors and notifications, so writing one leaves the other as it was.
inline const QString HCZipCommentKey = QStringLiteral("HCZipComment");
inline const QString HCZipUsesPasswordKey = QStringLiteral("HCZipUsesPassword");
inline const QString HCZipPasswordKey = QStringLiteral("HCZipPassword");
// The key text says EncryptionMethod, while the accessors and the notification say EncryptMethod.
// Use the constants instead of assembling one string from another.
inline const QString HCZipEncryptMethodKey = QStringLiteral("HCZipEncryptionMethod");
inline const QString HCZipPreserveMacContentsKey = QStringLiteral("HCZipPreserveMacContents");
inline const QString HCTarArchivingAskKey = QStringLiteral("HCTarArchivingAsk");
// The tar family keeps three independent levels, for gzip, bzip and Unix compression, where ZIP
// has a single one. Code that handles a tar document must therefore know its compression before it
// can choose a key.
inline const QString HCTarGzipCompressionLevelKey = QStringLiteral("HCTarGzipCompressionLevel");
inline const QString HCTarBzipCompressionLevelKey = QStringLiteral("HCTarBzipCompressionLevel");
inline const QString HCTarUnixCompressionLevelKey = QStringLiteral("HCTarUnixCompressionLevel");
inline const QString HCTarPreserveMacContentsKey = QStringLiteral("HCTarPreserveMacContents");
inline const QString HCRecentLocationsKey = QStringLiteral("HCRecentLocations");
inline const QString HCFavoriteLocationsKey = QStringLiteral("HCFavoriteLocations");
// The update settings use an SU prefix instead of HC, so code that picks out this program's
// entries by the prefix "HC" would pass over these four.
inline const QString HCCheckUpdatesOnLaunchKey = QStringLiteral("SUCheckAtStartup");
inline const QString HCCheckUpdatesPeriodicallyKey = QStringLiteral("SUCheckUpdatesPeriodically");
inline const QString HCCheckUpdatesIntervalKey = QStringLiteral("SUScheduledCheckInterval");
inline const QString HCLastCheckTimeKey = QStringLiteral("SULastCheckTime");
// The two _Old keys have other texts than HCZipListColumnsKey and HCTarListColumnsKey
// ("HCZipDocumentColumns" against "HCZipListColumns"), so old and current column lists can coexist
// in the domain without overwriting each other.
inline const QString HCZipListColumnsKey_Old = QStringLiteral("HCZipDocumentColumns");
inline const QString HCTarListColumnsKey_Old = QStringLiteral("HCTarDocumentColumns");

// View options: keys.
inline const QString HCIconsAllWindowsAffectedKey = QStringLiteral("HCIconsAllWindowsAffected");
inline const QString HCIconsIconSizeKey = QStringLiteral("HCIconsIconSize");
inline const QString HCIconsTextSizeKey = QStringLiteral("HCIconsTextSize");
inline const QString HCIconsLabelPositionKey = QStringLiteral("HCIconsLabelPosition");
// Choice, colour and picture are three entries, so a colour or picture can stay stored while a
// different choice is in force.
inline const QString HCIconsBackgroundColourChoiceKey = QStringLiteral("HCIconsBackgroundColourChoice");
inline const QString HCIconsBackgroundColourKey = QStringLiteral("HCIconsBackgroundColour");
inline const QString HCIconsBackgroundPictureKey = QStringLiteral("HCIconsBackgroundPicture");
inline const QString HCZipListColumnsKey = QStringLiteral("HCZipListColumns");
inline const QString HCTarListColumnsKey = QStringLiteral("HCTarListColumns");
inline const QString HCSitListColumnsKey = QStringLiteral("HCSitListColumns");
inline const QString HCRarListColumnsKey = QStringLiteral("HCRarListColumns");
inline const QString HCDmgListColumnsKey = QStringLiteral("HCDmgListColumns");
inline const QString HCListAllWindowsAffectedKey = QStringLiteral("HCListAllWindowsAffected");
inline const QString HCListIconShownKey = QStringLiteral("HCListIconShown");
inline const QString HCListIconSizeKey = QStringLiteral("HCListIconSize");
inline const QString HCListTextSizeKey = QStringLiteral("HCListTextSize");
inline const QString HCListAlternatingRowsKey = QStringLiteral("HCListAlternatingRows");
inline const QString HCTableAllWindowsAffectedKey = QStringLiteral("HCTableAllWindowsAffected");
inline const QString HCTableIconShownKey = QStringLiteral("HCTableIconShown");
inline const QString HCTableIconSizeKey = QStringLiteral("HCTableIconSize");
inline const QString HCTableTextSizeKey = QStringLiteral("HCTableTextSize");
inline const QString HCTableAlternatingRowsKey = QStringLiteral("HCTableAlternatingRows");
inline const QString HCColumnTextSizeKey = QStringLiteral("HCColumnTextSize");
// The text "HCColumnIconSwown" is the persisted name. Respelling it here alone would cut this
// setting off from values already saved and from the plug-in's copy of the key.
inline const QString HCColumnIconShownKey = QStringLiteral("HCColumnIconSwown");
inline const QString HCColumnPreviewShownKey = QStringLiteral("HCColumnPreviewShown");

// The saved configuration of the archive window's toolbar.
inline const QString HCMainToolbarConfigurationKey = QStringLiteral("NSToolbar Configuration HCMainToolbar");
// A key inside the saved toolbar dictionary, not a top-level entry of the domain: it names the
// array of item identifiers. To change that array, the whole dictionary has to be written back
// under HCMainToolbarConfigurationKey.
inline const QString HCToolbarItemIdentifiersKey = QStringLiteral("TB Item Identifiers");

// Main settings: change notifications (distributed).
inline const QString HCPrefsModelShowInvisibleFilesChangedNotification = QStringLiteral("HCPrefsModelShowInvisibleFilesChanged");
inline const QString HCPrefsModelDefaultViewTypeChangedNotification = QStringLiteral("HCPrefsModelDefaultViewTypeChanged");
inline const QString HCPrefsModelQuitOnCloseChangedNotification = QStringLiteral("HCPrefsModelQuitOnCloseChanged");
// The text starts with HCPerfsModel, and the one for the browse menu with HCrefsModel.
// Notification names are matched by their exact text, so a spelling changed in one process alone
// stops delivery to the other without any error.
inline const QString HCPrefsModelDeleteAfterArchivingChangedNotification = QStringLiteral("HCPerfsModelDeleteAfterArchivingChanged");
inline const QString HCPrefsModelDeleteAfterExtractingChangedNotification = QStringLiteral("HCPrefsModelDeleteAfterExtractingChanged");
inline const QString HCPrefsModelMenuIconsShownChangedNotification = QStringLiteral("HCPrefsModelMenuIconsShownChanged");
inline const QString HCPrefsModelBrowseMenuShownChangedNotification = QStringLiteral("HCrefsModelBrowseMenuShownChanged");
inline const QString HCPrefsModelCreateNewArchiveOnLaunchChangedNotification = QStringLiteral("HCPrefsModelCreateNewArchiveOnLaunchChanged");
inline const QString HCPrefsModelOpenDMGAsReadOnlyChangedNotification = QStringLiteral("HCPrefsModelOpenDMGAsReadOnlyChanged");
inline const QString HCPrefsModelArchiveMoreItemsTypeChangedNotification = QStringLiteral("HCPrefsModelArchiveMoreItemsTypeChanged");
inline const QString HCPrefsModelAskForArchiveNameChangedNotification = QStringLiteral("HCPrefsModelAskForArchiveNameChanged");
inline const QString HCPrefsModelExtensionHiddenChangedNotification = QStringLiteral("HCPrefsModelExtensionHiddenChanged");
inline const QString HCPrefsModelZipNewArchiveAskChangedNotification = QStringLiteral("HCPrefsModelZipNewArchiveAskChanged");
inline const QString HCPrefsModelZipArchiveCommentChangedNotification = QStringLiteral("HCPrefsModelZipArchiveCommentChanged");
inline const QString HCPrefsModelZipVolumeSizeChangedNotification = QStringLiteral("HCPrefsModelZipVolumeSizeChanged");
inline const QString HCPrefsModelDmgNewArchiveAskChangedNotification = QStringLiteral("HCPrefsModelDmgNewArchiveAskChanged");
inline const QString HCPrefsModelDmgFormatChangedNotification = QStringLiteral("HCPrefsModelDmgFormatChanged");
inline const QString HCPrefsModelDmgVolumeSizeChangedNotification = QStringLiteral("HCPrefsModelDmgVolumeSizeChanged");
inline const QString HCPrefsModelDmgUsesPasswordChangedNotification = QStringLiteral("HCPrefsModelDmgUsesPasswordChanged");
inline const QString HCPrefsModelDmgPasswordChangedNotification = QStringLiteral("HCPrefsModelDmgPasswordChanged");
inline const QString HCPrefsModelIsoNewArchiveAskChangedNotification = QStringLiteral("HCPrefsModelIsoNewArchiveAskChanged");
inline const QString HCPrefsModelIsoFileSystemsChangedNotification = QStringLiteral("HCPrefsModelIsoFileSystemsChanged");
inline const QString HCPrefsModelZipArchivingAskChangedNotification = QStringLiteral("HCPrefsModelZipArchivingAskChanged");
inline const QString HCPrefsModelZipCompressionLevelChangedNotification = QStringLiteral("HCPrefsModelZipCompressionLevelChanged");
inline const QString HCPrefsModelZipCommentChangedNotification = QStringLiteral("HCPrefsModelZipCommentChanged");
inline const QString HCPrefsModelZipUsesPasswordChangedNotification = QStringLiteral("HCPrefsModelZipUsesPasswordChanged");
inline const QString HCPrefsModelZipPasswordChangedNotification = QStringLiteral("HCPrefsModelZipPasswordChanged");
// This text ends in "Notification", while its neighbours stop at "Changed"; some of the view
// option names do the same. The text cannot be derived from the constant's name by a rule, so
// observers should use the constant.
inline const QString HCPrefsModelZipEncryptMethodChangedNotification = QStringLiteral("HCPrefsModelZipEncryptMethodChangedNotification");
inline const QString HCPrefsModelZipPreserveMacContentsChangedNotification = QStringLiteral("HCPrefsModelZipPreserveMacContentsChanged");
inline const QString HCPrefsModelTarArchivingAskChangedNotification = QStringLiteral("HCPrefsModelTarArchivingAskChanged");
inline const QString HCPrefsModelTarGzipCompressionLevelChangedNotification = QStringLiteral("HCPrefsModelTarGzipCompressionLevelChanged");
inline const QString HCPrefsModelTarBzipCompressionLevelChangedNotification = QStringLiteral("HCPrefsModelTarBzipCompressionLevelChanged");
inline const QString HCPrefsModelTarUnixCompressionLevelChangedNotification = QStringLiteral("HCPrefsModelTarUnixCompressionLevelChanged");
inline const QString HCPrefsModelTarPreserveMacContentsChangedNotification = QStringLiteral("HCPrefsModelTarPreserveMacContentsChanged");
inline const QString HCPrefsModelRecentChangedNotification = QStringLiteral("HCPrefsModelRecentChanged");
inline const QString HCPrefsModelFavoritesChangedNotification = QStringLiteral("HCPrefsModelFavoritesChanged");
inline const QString HCPrefsModelCheckUpdatesOnLaunchChangedNotification = QStringLiteral("HCPrefsModelCheckUpdatesOnLaunchChanged");
inline const QString HCPrefsModelCheckUpdatesPeriodicallyChangedNotification = QStringLiteral("HCPrefsModelCheckUpdatePeriodicallyChanged");
inline const QString HCPrefsModelCheckUpdatesIntervalChangedNotification = QStringLiteral("HCPrefsModelCheckUpdatesintervalChanged");
// The model has no public setter for the last check time, so this notification has no matching set
// call in the interface.
inline const QString HCPrefsModelLastCheckTimeChangedNotification = QStringLiteral("HCPrefsModelLastCheckTimeChanged");

// View options: change notifications (local).
inline const QString HCPrefsModelIconsAllWindowsAffectedChangedNotification = QStringLiteral("HCPrefsModelIconsAllWindowsAffectedChanged");
inline const QString HCPrefsModelIconsIconSizeChangedNotification = QStringLiteral("HCPrefsModelIconsIconSizeChangedNotification");
inline const QString HCPrefsModelIconsTextSizeChangedNotification = QStringLiteral("HCPrefsModelIconsTextSizeChanged");
inline const QString HCPrefsModelIconsLabelPositionChangedNotification = QStringLiteral("HCPrefsModelIconsLabelPositionChanged");
// There is no notification constant for the background colour choice alone; of the icon view's
// background settings, only the colour and the picture have one.
inline const QString HCPrefsModelIconsBackgroundColourChangedNotification = QStringLiteral("HCPrefsModelIconsBackgroundColourChanged");
inline const QString HCPrefsModelIconsBackgroundPictureChangedNotification = QStringLiteral("HCPrefsModelIconsBackgroundPictureChanged");
inline const QString HCPrefsModelListAllWindowsAffectedChangedNotification = QStringLiteral("HCPrefsModelListAllWindowsAffectedChanged");
inline const QString HCPrefsModelListIconShownChangedNotification = QStringLiteral("HCPrefsModelListIconShownChangedNotification");
inline const QString HCPrefsModelListIconSizeChangedNotification = QStringLiteral("HCPrefsModelListIconSizeChangedNotification");
inline const QString HCPrefsModelListTextSizeChangedNotification = QStringLiteral("HCPrefsModelListTextSizeChanged");
inline const QString HCPrefsModelListAlternatingRowsChangedNotification = QStringLiteral("HCPrefsModelListAlternatingRowsChanged");
inline const QString HCPrefsModelTableAllWindowsAffectedChangedNotification = QStringLiteral("HCPrefsModelTableAllWindowsAffectedChanged");
inline const QString HCPrefsModelTableIconShownChangedNotification = QStringLiteral("HCPrefsModelTableIconShownChangedNotification");
inline const QString HCPrefsModelTableIconSizeChangedNotification = QStringLiteral("HCPrefsModelTableIconSizeChangedNotification");
inline const QString HCPrefsModelTableTextSizeChangedNotification = QStringLiteral("HCPrefsModelTableTextSizeChanged");
inline const QString HCPrefsModelTableAlternatingRowsChangedNotification = QStringLiteral("HCPrefsModelTableAlternatingRowsChanged");
inline const QString HCPrefsModelColumnTextSizeChangedNotification = QStringLiteral("HCPrefsModelColumnTextSizeChanged");
inline const QString HCPrefsModelColumnIconShownChangedNotification = QStringLiteral("HCPrefsModelColumnIconShownChanged");
inline const QString HCPrefsModelColumnPreviewShownChangedNotification = QStringLiteral("HCPrefsModelColumnPreviewShownChanged");

// The object of every distributed change notification.
inline const QString HCPrefsModelObject = QStringLiteral("HCPrefsModelObject");

// QObject has to stay the first base class, because the code generated by moc relies on it.
// HCModelPreferences comes second and gives code that needs only a few settings a narrower
// interface to depend on.
class HCPrefsModel : public QObject, public HCModelPreferences {
    Q_OBJECT
public:
    // Registers the defaults, stores NO for the three all-windows options,
    // then repairs values written by older versions.
    explicit HCPrefsModel(UserDefaults& defaults, QObject* parent = nullptr);
    // Takes no store from the caller, so the definition must choose one itself: m_defaults is a
    // reference, which has to be bound during construction and cannot be changed afterwards.
    HCPrefsModel();
    // The file-manager plug-in's build: every absent or unreadable main
    // default is written into the shared domain (the two ISO keys too), no
    // view option is touched and nothing is posted on the local centre.
    enum class Mode { Application, PlugIn };
    // The mode has no default argument, so plug-in behaviour must be asked for by name. A call
    // with just a store, or a store and a parent, selects the application constructor.
    HCPrefsModel(UserDefaults& defaults, Mode mode, QObject* parent = nullptr);
    Mode mode() const { return m_mode; }
    // The plug-in's defaults, in the order they are written.
    static const QList<std::pair<QString, QVariant>>& plugInDefaults();
    // Writes each plug-in default whose key holds no readable value.
    static void writeAbsentDefaults(UserDefaults& defaults);
    ~HCPrefsModel() override;

    // Static, so an observer can obtain the object string to filter on without having a model. The
    // string is the same for both processes and therefore does not tell which of them posted.
    static QString description() { return HCPrefsModelObject; }
    // Returns a writable store even from a const model, since constness does not extend through
    // the reference member. Values written directly through it bypass setMainValue and
    // setViewValue, and with them the model's change notifications.
    UserDefaults& userDefaults() const { return m_defaults; }

    // The registered defaults, list columns included.
    static QVariantMap registeredDefaults();
    // The default columns of the ZIP, tar, StuffIt, RAR and disk-image families.
    static void makeListColumns(QList<QByteArray>& zip, QList<QByteArray>& tar, QList<QByteArray>& sit,
                                QList<QByteArray>& rar, QList<QByteArray>& dmg);

    // Main settings.
    bool isMainPrefsValidated() const;
    void setMainPrefsValidated(bool value);
    bool isViewPrefsValidated() const;
    void setViewPrefsValidated(bool value);
    // One of seven getters marked override, which are also reachable through HCModelPreferences.
    // Changing the signature of one means changing the base class too.
    bool showInvisibleFiles() const override;
    void setShowInvisibleFiles(bool value);
    // Choices such as this one are persisted as bare integers, so a number keeps its meaning
    // across program versions. Giving an existing number a new meaning calls for a conversion of
    // values already stored.
    int defaultViewType() const;
    void setDefaultViewType(int value);
    bool quitOnClose() const;
    void setQuitOnClose(bool value);
    bool deleteAfterArchiving() const override;
    void setDeleteAfterArchiving(bool value);
    bool deleteAfterExtracting() const override;
    void setDeleteAfterExtracting(bool value);
    bool menuIconsShown() const;
    void setMenuIconsShown(bool value);
    bool browseMenuShown() const;
    void setBrowseMenuShown(bool value);
    bool createNewArchiveOnLaunch() const;
    void setCreateNewArchiveOnLaunch(bool value);
    // Returns an int although the name reads like a yes or no question. Converting the result to
    // bool would merge all non-zero choices into one.
    int openDMGAsReadOnly() const override;
    void setOpenDMGAsReadOnly(int value);
    int archiveMoreItemsType() const;
    void setArchiveMoreItemsType(int value);
    bool askForArchiveName() const;
    void setAskForArchiveName(bool value);
    bool hideExtension() const;
    void setHideExtension(bool value);
    int zipNewArchiveAsk() const;
    void setZipNewArchiveAsk(int value);
    QString zipArchiveComment() const;
    void setZipArchiveComment(const QString& value);
    // Sizes are unsigned 64-bit. Callers should keep that width, because a 32-bit variable ends at
    // 4294967295 and would turn 4294967296 into 0.
    quint64 zipVolumeSize() const;
    void setZipVolumeSize(quint64 value);
    int dmgNewArchiveAsk() const;
    void setDmgNewArchiveAsk(int value);
    int dmgFormat() const;
    void setDmgFormat(int value);
    quint64 dmgVolumeSize() const;
    void setDmgVolumeSize(quint64 value);
    // The switch and the password are separate entries, so a non-empty dmgPassword does not by
    // itself mean that one is to be used; callers need to consult this flag as well. ZIP has the
    // same pair.
    bool dmgUsesPassword() const;
    void setDmgUsesPassword(bool value);
    QByteArray dmgPassword() const;
    void setDmgPassword(const QByteArray& value);
    int isoNewArchiveAsk() const;
    void setIsoNewArchiveAsk(int value);
    // After setIsoFileSystems with an empty list, this returns "ISO9660", "UDF" and "HFS+", so an
    // empty selection does not survive a round trip through the setter.
    QStringList isoFileSystems() const;
    // An empty list stores all three: "ISO9660", "UDF", "HFS+".
    void setIsoFileSystems(const QStringList& value);
    int zipArchivingAsk() const;
    void setZipArchivingAsk(int value);
    int zipCompressionLevel() const;
    void setZipCompressionLevel(int value);
    QString zipComment() const;
    void setZipComment(const QString& value);
    bool zipUsesPassword() const;
    void setZipUsesPassword(bool value);
    QByteArray zipPassword() const;
    void setZipPassword(const QByteArray& value);
    int zipEncryptMethod() const;
    void setZipEncryptMethod(int value);
    bool zipPreserveMacContents() const;
    void setZipPreserveMacContents(bool value);
    int tarArchivingAsk() const;
    void setTarArchivingAsk(int value);
    int tarGzipCompressionLevel() const override;
    void setTarGzipCompressionLevel(int value);
    int tarBzipCompressionLevel() const override;
    void setTarBzipCompressionLevel(int value);
    int tarUnixCompressionLevel() const override;
    void setTarUnixCompressionLevel(int value);
    bool tarPreserveMacContents() const;
    void setTarPreserveMacContents(bool value);
    bool checkUpdatesOnLaunch() const;
    void setCheckUpdatesOnLaunch(bool value);
    bool checkUpdatesPeriodically() const;
    void setCheckUpdatesPeriodically(bool value);
    // Measured in seconds, as the setter's parameter name shows: a daily check is 86400.
    int checkUpdatesInterval() const;
    void setCheckUpdatesInterval(int seconds);
    // Read-only in this interface. The value comes from the "SULastCheckTime" entry, which code
    // other than a setter of this class has to fill.
    QDateTime lastCheckTime() const;

    // Destinations: recent (newest first, at most 10) and favourites.
    QStringList recentLocations() const;
    // With ten paths stored, adding a new one puts it at index 0 and drops the path that was at
    // index 9, the oldest.
    void addRecentLocation(const QString& path);
    // The index counts from the newest entry, which is 0. Positions move whenever a path is added
    // or removed, so take the index from a fresh recentLocations and not from a list kept earlier.
    void removeRecentAtIndex(int index);
    QStringList favoriteLocations() const;
    // Replaces the whole list, so adding one favourite means reading the list, appending the path
    // and passing everything back. The limit of ten belongs to the recent list.
    void setFavoriteLocations(const QStringList& paths);
    void removeFavoriteAtIndex(int index);

    // Per-document-type settings (ZIP and tar families; others answer 0,
    // false or empty).
    int archivingAskForDocument(const Document* document) const;
    // One question with several possible sources: zipCompressionLevel for ZIP, or one of the gzip,
    // bzip and Unix levels for tar. A result of 0 is also the answer for other families, so it
    // does not prove that a level was stored.
    int compressionLevelForDocument(const Document* document) const;
    // A comment is stored for ZIP but not for tar, and the same goes for the password and the
    // encryption method. For a tar document these lookups have no setting of their own to read.
    QString commentForDocument(const Document* document) const;
    bool usesPasswordForDocument(const Document* document) const;
    QByteArray passwordForDocument(const Document* document) const;
    int encryptMethodForDocument(const Document* document) const;
    // ZIP and tar each have their own flag, so turning it off for one family leaves the other
    // unchanged.
    bool preserveMacContentsForDocument(const Document* document) const;

    // Per-document-type settings of the plug-in, by exact type name.
    int newArchiveAskForDocumentType(const QString& type) const;
    // Volume sizes are stored for ZIP and for disk images; ISO and tar have no such setting. The
    // type has to match exactly, so a name in different spelling or case is not recognised.
    quint64 volumeSizeForDocumentType(const QString& type) const;
    QString archiveCommentForDocumentType(const QString& type) const;
    // dmgFormat is the only format setting in the model, just as isoFileSystems is the only list
    // of file systems behind fileSystemsForDocumentType.
    int archiveFormatForDocumentType(const QString& type) const;
    QStringList fileSystemsForDocumentType(const QString& type) const;
    int archivingAskForDocumentType(const QString& type) const;
    int compressionLevelForDocumentType(const QString& type) const;
    QString commentForDocumentType(const QString& type) const;
    bool usesPasswordForDocumentType(const QString& type) const;
    QByteArray passwordForDocumentType(const QString& type) const;
    int encryptMethodForDocumentType(const QString& type) const;
    bool preserveMacContentsForDocumentType(const QString& type) const;

    // List columns, one archived HCListColumn per element.
    QList<QByteArray> listColumnsForDocument(const Document* document) const;
    // The columns come first and the document second; the document selects the family whose list
    // is replaced. The list is stored per family, so a change made for one ZIP document applies to
    // ZIP documents in general.
    void setListColumns(const QList<QByteArray>& columns, const Document* document);
    QList<QByteArray> zipListColumns() const;
    void setZipListColumns(const QList<QByteArray>& columns);
    QList<QByteArray> tarListColumns() const;
    void setTarListColumns(const QList<QByteArray>& columns);
    QList<QByteArray> sitListColumns() const;
    void setSitListColumns(const QList<QByteArray>& columns);
    QList<QByteArray> rarListColumns() const;
    void setRarListColumns(const QList<QByteArray>& columns);
    QList<QByteArray> dmgListColumns() const;
    void setDmgListColumns(const QList<QByteArray>& columns);

    // View options.
    bool isIconsAllWindowsAffected() const;
    // A stored true lasts only until the next model is constructed in application mode, because
    // that constructor writes NO for the icon, list and table variants of this option.
    void setIconsAllWindowsAffected(bool value);
    QSizeF iconsIconSize() const;
    void setIconsIconSize(const QSizeF& value);
    float iconsTextSize() const;
    void setIconsTextSize(float value);
    int iconsLabelPosition() const;
    void setIconsLabelPosition(int value);
    int iconsBackgroundColourChoice() const;
    void setIconsBackgroundColourChoice(int value);
    // The colour is meaningful together with iconsBackgroundColourChoice, which is read
    // separately; having a colour here does not show that it is the background in use.
    QColor iconsBackgroundColour() const;
    void setIconsBackgroundColour(const QColor& value);
    QString iconsBackgroundPicture() const;
    void setIconsBackgroundPicture(const QString& value);
    bool isListAllWindowsAffected() const;
    void setListAllWindowsAffected(bool value);
    bool isListIconShown() const;
    void setListIconShown(bool value);
    QSizeF listIconSize() const;
    void setListIconSize(const QSizeF& value);
    float listTextSize() const;
    void setListTextSize(float value);
    bool isListAlternatingRows() const;
    void setListAlternatingRows(bool value);
    bool isTableAllWindowsAffected() const;
    void setTableAllWindowsAffected(bool value);
    bool isTableIconShown() const;
    void setTableIconShown(bool value);
    QSizeF tableIconSize() const;
    void setTableIconSize(const QSizeF& value);
    float tableTextSize() const;
    void setTableTextSize(float value);
    bool isTableAlternatingRows() const;
    void setTableAlternatingRows(bool value);
    // The column view has fewer options than the others: text size, icon and preview. It has no
    // icon size, alternating rows or all-windows flag, so code that loops over the views cannot
    // assume those exist.
    float columnTextSize() const;
    void setColumnTextSize(float value);
    bool isColumnIconShown() const;
    void setColumnIconShown(bool value);
    bool isColumnPreviewShown() const;
    void setColumnPreviewShown(bool value);

    // The text form of a size, "{48, 48}", and back (nullopt for other text).
    static QString stringFromSize(const QSizeF& size);
    // Returns an optional so that unreadable text can be told apart from a real size: "{48, 48}"
    // gives 48 by 48, while text in another form gives nullopt. Callers must test the result
    // before using it.
    static std::optional<QSizeF> sizeFromString(const QString& text);
    // Yields the colour as one block of bytes, a form a preference domain can hold, since it has
    // no colour type. Being static, it can be used before any model exists, for instance while
    // defaults are assembled.
    static QByteArray archivedColour(const QColor& colour);

private:
    static QVariantMap buildRegisteredDefaults();
    // Wraps each archived column in a QVariant of its own, so that the list is stored as an array
    // of separate data items and not as one opaque value.
    static QVariantList variantList(const QList<QByteArray>& items);
    // Shared by recent locations and favourites, which differ just in key and notification. The
    // two strings must belong to the same list; a mixed pair would alter one list and announce the
    // other.
    void removeLocationAtIndex(const QString& key, int index, const QString& notification);
    void registerNotificationObservers();
    // Takes a preference key and not a notification name. The two cannot be converted by pattern:
    // "SUScheduledCheckInterval" belongs to "HCPrefsModelCheckUpdatesintervalChanged".
    void repostUpdateNotification(const QString& key);
    void patchToolbarConfiguration();
    // Converts stored numbers, so it must not treat values that are already converted as old ones.
    // A second pass over its own result could otherwise shift a choice again.
    void renumberOldChoiceTags();

    // Main settings synchronise around every access and post distributed.
    template <typename T> T mainValue(const QString& key, T (UserDefaults::*read)(const QString&) const) const;
    // Has the same parameters as setViewValue, so the compiler will not notice a mix-up. A main
    // setting sent through the other function would not be synchronised, and the other process
    // would not hear of the change.
    void setMainValue(const QString& key, const QVariant& value, const QString& notification);

    // View options neither synchronise nor post distributed.
    void setViewValue(const QString& key, const QVariant& value, const QString& notification);
    // Returns a plain QSizeF although sizeFromString may give nullopt, so the case of missing or
    // unreadable text has to be settled here and is not visible to callers.
    QSizeF viewSize(const QString& key) const;

    // Borrowed, not owned: the store has to outlive the model, and destroying the model leaves it
    // in place.
    UserDefaults& m_defaults;
    // The initialiser covers constructors that do not set a mode, which therefore behave as the
    // application. There is no setter, so the mode is meant to be settled at construction.
    Mode m_mode = Mode::Application;
};
