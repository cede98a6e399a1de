/*
 * Gives typed access to the settings in a UserDefaults store and announces their changes. Main
 * settings pass through mainValue and setMainValue, which synchronise the store around each access
 * and post to the DistributedNotificationCenter. View options read the store directly and write
 * through setViewValue, which posts to the NotificationCenter with this object as sender. The
 * constructors register the default values before they bring old stored values up to date, and
 * that order matters because the updating reads settings through the same getters as everyone
 * else.
 */
#include "HCPrefsModel.h"

#include "DistributedNotificationCenter.h"
#include "NotificationCenter.h"
#include "SUUpdater.h"
#include "UserDefaults.h"

#include <QDataStream>
#include <QIODevice>
#include <QRegularExpression>

namespace {
// What setIsoFileSystems stores in place of an empty list.
const QStringList kAllIsoFileSystems{"ISO9660", "UDF", "HFS+"};
constexpr quint32 kColourMagic = 0x4843434c;  // "HCCL"
constexpr quint16 kColourVersion = 1;

// Reads what archivedColour wrote, with the same stream version and field order; the two have to
// change together.
std::optional<QColor> unarchivedColour(const QByteArray& data)
{
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    quint16 version = 0;
    QColor colour;
    in >> magic >> version >> colour;
    // Empty or foreign bytes fail on the magic number, a cut-off record on the stream's status.
    // The last check catches a record that is complete but holds an invalid colour.
    if (magic != kColourMagic || version != kColourVersion || in.status() != QDataStream::Ok || !colour.isValid())
        return std::nullopt;
    return colour;
}
}  // namespace

HCPrefsModel::HCPrefsModel()
    : HCPrefsModel(UserDefaults::standardUserDefaults())
{
}

HCPrefsModel::HCPrefsModel(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Must come before any getter runs. Without registered values an absent view type would read
    // as 0, and renumberOldChoiceTags would take that for an old tag and store 3700.
    m_defaults.registerDefaults(registeredDefaults());
    // Every run starts with view-option changes applying to one window.
    m_defaults.setBool(false, HCIconsAllWindowsAffectedKey);
    m_defaults.setBool(false, HCListAllWindowsAffectedKey);
    m_defaults.setBool(false, HCTableAllWindowsAffectedKey);

    registerNotificationObservers();
    patchToolbarConfiguration();
    // The columns under the old keys are dropped without being read or converted. Columns are then
    // read under the current keys, whose defaults are registered above.
    m_defaults.removeObjectForKey(HCZipListColumnsKey_Old);
    m_defaults.removeObjectForKey(HCTarListColumnsKey_Old);
    renumberOldChoiceTags();
}

// The application mode repeats the steps of the constructor above and returns. The plug-in mode
// leaves the all-windows flags, the toolbar configuration and the old column keys alone, since
// they are the application's to change, and renumbers only the tags that both use.
HCPrefsModel::HCPrefsModel(UserDefaults& defaults, Mode mode, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_mode(mode)
{
    if (mode == Mode::Application) {
        // The application's own construction, as above.
        m_defaults.registerDefaults(registeredDefaults());
        m_defaults.setBool(false, HCIconsAllWindowsAffectedKey);
        m_defaults.setBool(false, HCListAllWindowsAffectedKey);
        m_defaults.setBool(false, HCTableAllWindowsAffectedKey);
        registerNotificationObservers();
        patchToolbarConfiguration();
        m_defaults.removeObjectForKey(HCZipListColumnsKey_Old);
        m_defaults.removeObjectForKey(HCTarListColumnsKey_Old);
        renumberOldChoiceTags();
        // Without this return the application would go on to the plug-in's steps, register a
        // second observer and so relay each updater change twice.
        return;
    }
    // Registered too, so that a value damaged after start-up still reads
    // as its default rather than as 0.
    m_defaults.registerDefaults(registeredDefaults());
    writeAbsentDefaults(m_defaults);
    // The store is brought up to date before the renumbering below looks at the tags in it.
    m_defaults.synchronize();
    registerNotificationObservers();
    renumberOldChoiceTags();
}

HCPrefsModel::~HCPrefsModel() = default;

// Wraps each byte array as one list element and keeps the order, which for column records is the
// order of the columns.
QVariantList HCPrefsModel::variantList(const QList<QByteArray>& items)
{
    QVariantList out;
    for (const QByteArray& item : items)
        out << item;
    return out;
}

QVariantMap HCPrefsModel::registeredDefaults()
{
    // Built on the first call and shared afterwards. The constructors register this map, and
    // viewSize goes back to it when a stored size cannot be read.
    static const QVariantMap defaults = buildRegisteredDefaults();
    return defaults;
}

QVariantMap HCPrefsModel::buildRegisteredDefaults()
{
    QList<QByteArray> zip, tar, sit, rar, dmg;
    // The five lists have the same type, so the compiler would not notice two arguments changing
    // places; keep the order of the declaration above.
    makeListColumns(zip, tar, sit, rar, dmg);
    // Choice tags must be given in the current numbering, above the limits in
    // renumberOldChoiceTags: 27704 is over 27701, 30002 over 30001, 30000 over 29999 and 27013
    // over 27012. A default at or below its limit would be shifted at start-up and stored. Sizes
    // are given as text and the colour as an archived record, the forms their getters parse.
    return {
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
        {HCDmgPasswordKey, QByteArray("")},
        {HCZipArchivingAskKey, 30000},
        {HCZipCompressionLevelKey, 6},
        {HCZipCommentKey, QString("")},
        {HCZipUsesPasswordKey, false},
        {HCZipPasswordKey, QByteArray("")},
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
        {HCIconsIconSizeKey, stringFromSize({48, 48})},
        {HCIconsTextSizeKey, 12.0f},
        {HCIconsLabelPositionKey, 0},
        {HCIconsBackgroundColourChoiceKey, 27013},
        {HCIconsBackgroundColourKey, archivedColour(Qt::white)},
        {HCListIconShownKey, true},
        {HCListIconSizeKey, stringFromSize({16, 16})},
        {HCListTextSizeKey, 12.0f},
        {HCListAlternatingRowsKey, false},
        {HCTableIconShownKey, true},
        {HCTableIconSizeKey, stringFromSize({16, 16})},
        {HCTableTextSizeKey, 12.0f},
        {HCTableAlternatingRowsKey, false},
        {HCColumnTextSizeKey, 12.0f},
        {HCColumnIconShownKey, true},
        {HCColumnPreviewShownKey, true},
        {HCZipListColumnsKey, variantList(zip)},
        {HCTarListColumnsKey, variantList(tar)},
        {HCSitListColumnsKey, variantList(sit)},
        {HCRarListColumnsKey, variantList(rar)},
        {HCDmgListColumnsKey, variantList(dmg)},
    };
}

void HCPrefsModel::registerNotificationObservers()
{
    // The updater reports all its settings through one notification, with the changed key in the
    // user info. repostUpdateNotification picks out the ones that matter here.
    NotificationCenter::defaultCenter().addObserver(this, SUPrefsKeyChangedNotification, nullptr,
                                                    [this](const Notification& note) {
                                                        repostUpdateNotification(note.userInfo.value("key").toString());
                                                    });
}

void HCPrefsModel::repostUpdateNotification(const QString& key)
{
    // Only two updater keys are passed on; a change of any other is dropped. The first is
    // announced under the same name that setCheckUpdatesOnLaunch uses, so a listener need not know
    // which side made the change.
    if (key == SUCheckAtStartupKey)
        DistributedNotificationCenter::defaultCenter().post(HCPrefsModelCheckUpdatesOnLaunchChangedNotification, HCPrefsModelObject);
    else if (key == SULastCheckTimeKey)
        DistributedNotificationCenter::defaultCenter().post(HCPrefsModelLastCheckTimeChangedNotification, HCPrefsModelObject);
}

// Adds the flexible space and the search item to a stored toolbar. The flag makes this a one-time
// step: it runs only while the flag is set and clears it at the end, as a second run would append
// both items again.
void HCPrefsModel::patchToolbarConfiguration()
{
    if (!isViewPrefsValidated())
        return;
    if (m_defaults.hasStoredValue(HCMainToolbarConfigurationKey)) {
        QVariantMap configuration = m_defaults.dictionaryForKey(HCMainToolbarConfigurationKey);
        // An empty configuration is left as it is, and the flag is still cleared below.
        if (!configuration.isEmpty()) {
            QStringList items = configuration.value(HCToolbarItemIdentifiersKey).toStringList();
            // Both go to the end, after the user's own items: a list of A and B becomes A, B, the
            // space and the search field.
            items << "NSToolbarFlexibleSpaceItem" << "HCMainToolbarSearchItem";
            configuration.insert(HCToolbarItemIdentifiersKey, items);
            m_defaults.setObject(configuration, HCMainToolbarConfigurationKey);
        }
    }
    // Cleared whether or not a configuration was stored. This setter also synchronises the store,
    // which takes in the toolbar written just above with a plain setObject.
    setViewPrefsValidated(false);
}

// Shifts choice tags of an older numbering to the current one. The limit in each test tells the
// two apart, so a value that lands above it is left alone at the next start. Changes go through
// the ordinary setters and are therefore stored and, where the setter has a notification,
// announced.
void HCPrefsModel::renumberOldChoiceTags()
{
    // A stored 24004 becomes 27704, which is also the registered default.
    if (const int v = defaultViewType(); v <= 27701)
        setDefaultViewType(v + 3700);
    // Here 26047 becomes 30002.
    if (const int v = archiveMoreItemsType(); v <= 30001)
        setArchiveMoreItemsType(v + 3955);
    // Here 26020 becomes 30000; the tar setting below uses the same limit and shift.
    if (const int v = zipArchivingAsk(); v <= 29999)
        setZipArchivingAsk(v + 3980);
    if (const int v = tarArchivingAsk(); v <= 29999)
        setTarArchivingAsk(v + 3980);
    // The icon view's background belongs to the application's windows, so the plug-in stops before
    // it.
    if (m_mode == Mode::PlugIn)
        return;
    // Here 26030 becomes 27013. This one is a view option, and its setter posts nothing.
    if (const int v = iconsBackgroundColourChoice(); v <= 27012)
        setIconsBackgroundColourChoice(v + 983);
}

// Synchronises the store before each read and then calls the typed reader it was handed, so the
// key and the value's type are chosen together at the call. The template is defined in this source
// file, so code elsewhere can link only against the types instantiated here. As each call
// synchronises, code that needs a value repeatedly does better to read it once.
template <typename T>
T HCPrefsModel::mainValue(const QString& key, T (UserDefaults::*read)(const QString&) const) const
{
    m_defaults.synchronize();
    return (m_defaults.*read)(key);
}

// The destination lists live in their own file.
template QStringList HCPrefsModel::mainValue<QStringList>(const QString&, QStringList (UserDefaults::*)(const QString&) const) const;

void HCPrefsModel::setMainValue(const QString& key, const QVariant& value, const QString& notification)
{
    m_defaults.setObject(value, key);
    // Done before the notification, so that a listener who reads the setting on hearing of it
    // finds the new value. The old value is not compared: setting the same value again is
    // announced too.
    m_defaults.synchronize();
    // An empty name means a silent change, as the two validated flags use it.
    if (!notification.isEmpty())
        DistributedNotificationCenter::defaultCenter().post(notification, HCPrefsModelObject);
}

// Unlike setMainValue this neither synchronises nor posts to the distributed centre. The sender is
// this object, so a listener can tell which model changed.
void HCPrefsModel::setViewValue(const QString& key, const QVariant& value, const QString& notification)
{
    m_defaults.setObject(value, key);
    if (!notification.isEmpty())
        NotificationCenter::defaultCenter().post(notification, this);
}

// Main settings.

bool HCPrefsModel::isMainPrefsValidated() const { return mainValue(HCMainPrefsValidatedKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setMainPrefsValidated(bool v) { setMainValue(HCMainPrefsValidatedKey, v, {}); }
bool HCPrefsModel::isViewPrefsValidated() const { return mainValue(HCViewPrefsValidatedKey, &UserDefaults::boolForKey); }
// Silent, as it only records that a start-up step has been done.
void HCPrefsModel::setViewPrefsValidated(bool v) { setMainValue(HCViewPrefsValidatedKey, v, {}); }
bool HCPrefsModel::showInvisibleFiles() const { return mainValue(HCShowInvisibleFilesKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setShowInvisibleFiles(bool v) { setMainValue(HCShowInvisibleFilesKey, v, HCPrefsModelShowInvisibleFilesChangedNotification); }
// The tag comes back as stored, without a range check; renumberOldChoiceTags needs that to see the
// old numbers.
int HCPrefsModel::defaultViewType() const { return mainValue(HCDefaultViewTypeKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setDefaultViewType(int v) { setMainValue(HCDefaultViewTypeKey, v, HCPrefsModelDefaultViewTypeChangedNotification); }
bool HCPrefsModel::quitOnClose() const { return mainValue(HCQuitOnCloseKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setQuitOnClose(bool v) { setMainValue(HCQuitOnCloseKey, v, HCPrefsModelQuitOnCloseChangedNotification); }
bool HCPrefsModel::deleteAfterArchiving() const { return mainValue(HCMDeleteAfterArchivingKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setDeleteAfterArchiving(bool v) { setMainValue(HCMDeleteAfterArchivingKey, v, HCPrefsModelDeleteAfterArchivingChangedNotification); }
bool HCPrefsModel::deleteAfterExtracting() const { return mainValue(HCMDeleteAfterExtractingKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setDeleteAfterExtracting(bool v) { setMainValue(HCMDeleteAfterExtractingKey, v, HCPrefsModelDeleteAfterExtractingChangedNotification); }
bool HCPrefsModel::menuIconsShown() const { return mainValue(HCMIconsShownKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setMenuIconsShown(bool v) { setMainValue(HCMIconsShownKey, v, HCPrefsModelMenuIconsShownChangedNotification); }
bool HCPrefsModel::browseMenuShown() const { return mainValue(HCMBrowseMenuShownKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setBrowseMenuShown(bool v) { setMainValue(HCMBrowseMenuShownKey, v, HCPrefsModelBrowseMenuShownChangedNotification); }
bool HCPrefsModel::createNewArchiveOnLaunch() const { return mainValue(HCCreateNewArchiveOnLaunchKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setCreateNewArchiveOnLaunch(bool v) { setMainValue(HCCreateNewArchiveOnLaunchKey, v, HCPrefsModelCreateNewArchiveOnLaunchChangedNotification); }
int HCPrefsModel::openDMGAsReadOnly() const { return mainValue(HCOpenDMGAsReadOnlyKey, &UserDefaults::integerForKey); }
// Takes a choice tag such as the default 30001, not a truth value, in spite of the name. Passing
// true would store 1.
void HCPrefsModel::setOpenDMGAsReadOnly(int v) { setMainValue(HCOpenDMGAsReadOnlyKey, v, HCPrefsModelOpenDMGAsReadOnlyChangedNotification); }
int HCPrefsModel::archiveMoreItemsType() const { return mainValue(HCMArchiveMoreItemsTypeKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setArchiveMoreItemsType(int v) { setMainValue(HCMArchiveMoreItemsTypeKey, v, HCPrefsModelArchiveMoreItemsTypeChangedNotification); }
bool HCPrefsModel::askForArchiveName() const { return mainValue(HCMAskForArchiveNameKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setAskForArchiveName(bool v) { setMainValue(HCMAskForArchiveNameKey, v, HCPrefsModelAskForArchiveNameChangedNotification); }
// The name differs from the key, but the sense is the same: true means hidden, and no negation
// takes place.
bool HCPrefsModel::hideExtension() const { return mainValue(HCMExtensionHiddenKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setHideExtension(bool v) { setMainValue(HCMExtensionHiddenKey, v, HCPrefsModelExtensionHiddenChangedNotification); }
int HCPrefsModel::zipNewArchiveAsk() const { return mainValue(HCZipNewArchiveAskKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setZipNewArchiveAsk(int v) { setMainValue(HCZipNewArchiveAskKey, v, HCPrefsModelZipNewArchiveAskChangedNotification); }
QString HCPrefsModel::zipArchiveComment() const { return mainValue(HCZipArchiveCommentKey, &UserDefaults::stringForKey); }
void HCPrefsModel::setZipArchiveComment(const QString& v) { setMainValue(HCZipArchiveCommentKey, v, HCPrefsModelZipArchiveCommentChangedNotification); }
// Kept as an unsigned 64-bit number all the way, so sizes of 4 GiB and more are not cut. The
// registered default is 0.
quint64 HCPrefsModel::zipVolumeSize() const { return mainValue(HCZipVolumeSizeKey, &UserDefaults::unsignedLongLongForKey); }
void HCPrefsModel::setZipVolumeSize(quint64 v) { setMainValue(HCZipVolumeSizeKey, v, HCPrefsModelZipVolumeSizeChangedNotification); }
int HCPrefsModel::dmgNewArchiveAsk() const { return mainValue(HCDmgNewArchiveAskKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setDmgNewArchiveAsk(int v) { setMainValue(HCDmgNewArchiveAskKey, v, HCPrefsModelDmgNewArchiveAskChangedNotification); }
int HCPrefsModel::dmgFormat() const { return mainValue(HCDmgFormatKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setDmgFormat(int v) { setMainValue(HCDmgFormatKey, v, HCPrefsModelDmgFormatChangedNotification); }
quint64 HCPrefsModel::dmgVolumeSize() const { return mainValue(HCDmgVolumeSizeKey, &UserDefaults::unsignedLongLongForKey); }
void HCPrefsModel::setDmgVolumeSize(quint64 v) { setMainValue(HCDmgVolumeSizeKey, v, HCPrefsModelDmgVolumeSizeChangedNotification); }
bool HCPrefsModel::dmgUsesPassword() const { return mainValue(HCDmgUsesPasswordKey, &UserDefaults::boolForKey); }
// Independent of the password itself: switching this off leaves the stored bytes in place, and
// setting a password does not switch it on.
void HCPrefsModel::setDmgUsesPassword(bool v) { setMainValue(HCDmgUsesPasswordKey, v, HCPrefsModelDmgUsesPasswordChangedNotification); }
QByteArray HCPrefsModel::dmgPassword() const { return mainValue(HCDmgPasswordKey, &UserDefaults::dataForKey); }
// The bytes are stored exactly as given and handed back the same way by dmgPassword; neither side
// converts them.
void HCPrefsModel::setDmgPassword(const QByteArray& v) { setMainValue(HCDmgPasswordKey, v, HCPrefsModelDmgPasswordChangedNotification); }
int HCPrefsModel::isoNewArchiveAsk() const { return mainValue(HCIsoNewArchiveAskKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setIsoNewArchiveAsk(int v) { setMainValue(HCIsoNewArchiveAskKey, v, HCPrefsModelIsoNewArchiveAskChangedNotification); }
QStringList HCPrefsModel::isoFileSystems() const { return mainValue(HCIsoFileSystemsKey, &UserDefaults::stringArrayForKey); }
void HCPrefsModel::setIsoFileSystems(const QStringList& v)
{
    // An empty list is replaced by all three file systems, so this setter cannot store an empty
    // choice. A list of UDF alone is stored as it is. The replacement happens on writing only, and
    // the getter returns what is in the store.
    setMainValue(HCIsoFileSystemsKey, v.isEmpty() ? kAllIsoFileSystems : v, HCPrefsModelIsoFileSystemsChangedNotification);
}
int HCPrefsModel::zipArchivingAsk() const { return mainValue(HCZipArchivingAskKey, &UserDefaults::integerForKey); }
// Also called at start-up in both modes, when an old tag is renumbered, so the notification can go
// out during construction.
void HCPrefsModel::setZipArchivingAsk(int v) { setMainValue(HCZipArchivingAskKey, v, HCPrefsModelZipArchivingAskChangedNotification); }
int HCPrefsModel::zipCompressionLevel() const { return mainValue(HCZipCompressionLevelKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setZipCompressionLevel(int v) { setMainValue(HCZipCompressionLevelKey, v, HCPrefsModelZipCompressionLevelChangedNotification); }
QString HCPrefsModel::zipComment() const { return mainValue(HCZipCommentKey, &UserDefaults::stringForKey); }
void HCPrefsModel::setZipComment(const QString& v) { setMainValue(HCZipCommentKey, v, HCPrefsModelZipCommentChangedNotification); }
bool HCPrefsModel::zipUsesPassword() const { return mainValue(HCZipUsesPasswordKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setZipUsesPassword(bool v) { setMainValue(HCZipUsesPasswordKey, v, HCPrefsModelZipUsesPasswordChangedNotification); }
QByteArray HCPrefsModel::zipPassword() const { return mainValue(HCZipPasswordKey, &UserDefaults::dataForKey); }
void HCPrefsModel::setZipPassword(const QByteArray& v) { setMainValue(HCZipPasswordKey, v, HCPrefsModelZipPasswordChangedNotification); }
// A choice tag as well, 30007 by default, but not one of those that renumberOldChoiceTags shifts.
int HCPrefsModel::zipEncryptMethod() const { return mainValue(HCZipEncryptMethodKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setZipEncryptMethod(int v) { setMainValue(HCZipEncryptMethodKey, v, HCPrefsModelZipEncryptMethodChangedNotification); }
bool HCPrefsModel::zipPreserveMacContents() const { return mainValue(HCZipPreserveMacContentsKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setZipPreserveMacContents(bool v) { setMainValue(HCZipPreserveMacContentsKey, v, HCPrefsModelZipPreserveMacContentsChangedNotification); }
int HCPrefsModel::tarArchivingAsk() const { return mainValue(HCTarArchivingAskKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setTarArchivingAsk(int v) { setMainValue(HCTarArchivingAskKey, v, HCPrefsModelTarArchivingAskChangedNotification); }
// The three tar methods each have a level of their own, so changing one leaves the others as they
// were. The defaults are 6, 6 and 5.
int HCPrefsModel::tarGzipCompressionLevel() const { return mainValue(HCTarGzipCompressionLevelKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setTarGzipCompressionLevel(int v) { setMainValue(HCTarGzipCompressionLevelKey, v, HCPrefsModelTarGzipCompressionLevelChangedNotification); }
int HCPrefsModel::tarBzipCompressionLevel() const { return mainValue(HCTarBzipCompressionLevelKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setTarBzipCompressionLevel(int v) { setMainValue(HCTarBzipCompressionLevelKey, v, HCPrefsModelTarBzipCompressionLevelChangedNotification); }
int HCPrefsModel::tarUnixCompressionLevel() const { return mainValue(HCTarUnixCompressionLevelKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setTarUnixCompressionLevel(int v) { setMainValue(HCTarUnixCompressionLevelKey, v, HCPrefsModelTarUnixCompressionLevelChangedNotification); }
bool HCPrefsModel::tarPreserveMacContents() const { return mainValue(HCTarPreserveMacContentsKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setTarPreserveMacContents(bool v) { setMainValue(HCTarPreserveMacContentsKey, v, HCPrefsModelTarPreserveMacContentsChangedNotification); }
bool HCPrefsModel::checkUpdatesOnLaunch() const { return mainValue(HCCheckUpdatesOnLaunchKey, &UserDefaults::boolForKey); }
// The same notification goes out from repostUpdateNotification when the updater reports a change
// of its start-up check.
void HCPrefsModel::setCheckUpdatesOnLaunch(bool v) { setMainValue(HCCheckUpdatesOnLaunchKey, v, HCPrefsModelCheckUpdatesOnLaunchChangedNotification); }
bool HCPrefsModel::checkUpdatesPeriodically() const { return mainValue(HCCheckUpdatesPeriodicallyKey, &UserDefaults::boolForKey); }
void HCPrefsModel::setCheckUpdatesPeriodically(bool v) { setMainValue(HCCheckUpdatesPeriodicallyKey, v, HCPrefsModelCheckUpdatesPeriodicallyChangedNotification); }
int HCPrefsModel::checkUpdatesInterval() const { return mainValue(HCCheckUpdatesIntervalKey, &UserDefaults::integerForKey); }
void HCPrefsModel::setCheckUpdatesInterval(int v) { setMainValue(HCCheckUpdatesIntervalKey, v, HCPrefsModelCheckUpdatesIntervalChangedNotification); }
// The change of this date is announced by repostUpdateNotification, when the updater reports its
// last check time.
QDateTime HCPrefsModel::lastCheckTime() const { return mainValue(HCLastCheckTimeKey, &UserDefaults::dateForKey); }

// View options.

QString HCPrefsModel::stringFromSize(const QSizeF& size)
{
    // 48 by 48 becomes "{48, 48}". Plain %1 markers ignore the user's locale, so a fraction is
    // written with a point, as sizeFromString expects.
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

std::optional<QSizeF> HCPrefsModel::sizeFromString(const QString& text)
{
    // Spaces are allowed around the braces, the comma and the numbers, but nothing else may come
    // before or after. The pattern only limits which characters a number may have.
    static const QRegularExpression form(R"(^\s*\{\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\}\s*$)");
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool okWidth = false, okHeight = false;
    const double width = match.captured(1).toDouble(&okWidth);
    const double height = match.captured(2).toDouble(&okHeight);
    // Text such as "{1-2, 3}" passes the pattern and fails here, because "1-2" is not a number.
    if (!okWidth || !okHeight)
        return std::nullopt;
    return QSizeF(width, height);
}

QByteArray HCPrefsModel::archivedColour(const QColor& colour)
{
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    // The magic number and the version go in front, so that unarchivedColour can refuse other
    // bytes before it uses the colour. A change of layout needs a new version number.
    out << kColourMagic << kColourVersion << colour;
    return data;
}

// Falls back in two steps: a stored text that does not parse gives the registered size of the same
// key, and a key without one gives an invalid QSizeF. For the list's icons the text "big" would
// thus read as 16 by 16.
QSizeF HCPrefsModel::viewSize(const QString& key) const
{
    if (auto size = sizeFromString(m_defaults.stringForKey(key)))
        return *size;
    return sizeFromString(registeredDefaults().value(key).toString()).value_or(QSizeF());
}

// The application sets this and its list and table counterparts to false at every start, so a true
// value lasts for one run at most. That reset writes the store directly and posts nothing.
bool HCPrefsModel::isIconsAllWindowsAffected() const { return m_defaults.boolForKey(HCIconsAllWindowsAffectedKey); }
void HCPrefsModel::setIconsAllWindowsAffected(bool v) { setViewValue(HCIconsAllWindowsAffectedKey, v, HCPrefsModelIconsAllWindowsAffectedChangedNotification); }
QSizeF HCPrefsModel::iconsIconSize() const { return viewSize(HCIconsIconSizeKey); }
// Stored as text in the form of stringFromSize; viewSize reads it back.
void HCPrefsModel::setIconsIconSize(const QSizeF& v) { setViewValue(HCIconsIconSizeKey, stringFromSize(v), HCPrefsModelIconsIconSizeChangedNotification); }
float HCPrefsModel::iconsTextSize() const { return m_defaults.floatForKey(HCIconsTextSizeKey); }
void HCPrefsModel::setIconsTextSize(float v) { setViewValue(HCIconsTextSizeKey, v, HCPrefsModelIconsTextSizeChangedNotification); }
int HCPrefsModel::iconsLabelPosition() const { return m_defaults.integerForKey(HCIconsLabelPositionKey); }
void HCPrefsModel::setIconsLabelPosition(int v) { setViewValue(HCIconsLabelPositionKey, v, HCPrefsModelIconsLabelPositionChangedNotification); }
int HCPrefsModel::iconsBackgroundColourChoice() const { return m_defaults.integerForKey(HCIconsBackgroundColourChoiceKey); }
// The only view option here that changes silently. The setters of the colour and the picture do
// post, so a listener hears of those but not of the choice between them.
void HCPrefsModel::setIconsBackgroundColourChoice(int v) { setViewValue(HCIconsBackgroundColourChoiceKey, v, {}); }
QColor HCPrefsModel::iconsBackgroundColour() const
{
    // A record that cannot be read gives white, the same colour that is registered as the default.
    return unarchivedColour(m_defaults.dataForKey(HCIconsBackgroundColourKey)).value_or(QColor(Qt::white));
}
// Stored as a versioned record rather than as a QColor, which lets the getter check the bytes
// before using them.
void HCPrefsModel::setIconsBackgroundColour(const QColor& v) { setViewValue(HCIconsBackgroundColourKey, archivedColour(v), HCPrefsModelIconsBackgroundColourChangedNotification); }
QString HCPrefsModel::iconsBackgroundPicture() const { return m_defaults.stringForKey(HCIconsBackgroundPictureKey); }
void HCPrefsModel::setIconsBackgroundPicture(const QString& v) { setViewValue(HCIconsBackgroundPictureKey, v, HCPrefsModelIconsBackgroundPictureChangedNotification); }
bool HCPrefsModel::isListAllWindowsAffected() const { return m_defaults.boolForKey(HCListAllWindowsAffectedKey); }
void HCPrefsModel::setListAllWindowsAffected(bool v) { setViewValue(HCListAllWindowsAffectedKey, v, HCPrefsModelListAllWindowsAffectedChangedNotification); }
// Like the other view options, read without synchronising the store first, so frequent reads while
// drawing do not each set that off.
bool HCPrefsModel::isListIconShown() const { return m_defaults.boolForKey(HCListIconShownKey); }
void HCPrefsModel::setListIconShown(bool v) { setViewValue(HCListIconShownKey, v, HCPrefsModelListIconShownChangedNotification); }
QSizeF HCPrefsModel::listIconSize() const { return viewSize(HCListIconSizeKey); }
// The list and the table keep separate sizes under separate keys, both 16 by 16 by default;
// setting one does not touch the other.
void HCPrefsModel::setListIconSize(const QSizeF& v) { setViewValue(HCListIconSizeKey, stringFromSize(v), HCPrefsModelListIconSizeChangedNotification); }
float HCPrefsModel::listTextSize() const { return m_defaults.floatForKey(HCListTextSizeKey); }
void HCPrefsModel::setListTextSize(float v) { setViewValue(HCListTextSizeKey, v, HCPrefsModelListTextSizeChangedNotification); }
bool HCPrefsModel::isListAlternatingRows() const { return m_defaults.boolForKey(HCListAlternatingRowsKey); }
void HCPrefsModel::setListAlternatingRows(bool v) { setViewValue(HCListAlternatingRowsKey, v, HCPrefsModelListAlternatingRowsChangedNotification); }
bool HCPrefsModel::isTableAllWindowsAffected() const { return m_defaults.boolForKey(HCTableAllWindowsAffectedKey); }
// Stores and announces the flag only. Applying later changes to one window or to all of them is
// left to those who listen.
void HCPrefsModel::setTableAllWindowsAffected(bool v) { setViewValue(HCTableAllWindowsAffectedKey, v, HCPrefsModelTableAllWindowsAffectedChangedNotification); }
bool HCPrefsModel::isTableIconShown() const { return m_defaults.boolForKey(HCTableIconShownKey); }
void HCPrefsModel::setTableIconShown(bool v) { setViewValue(HCTableIconShownKey, v, HCPrefsModelTableIconShownChangedNotification); }
QSizeF HCPrefsModel::tableIconSize() const { return viewSize(HCTableIconSizeKey); }
void HCPrefsModel::setTableIconSize(const QSizeF& v) { setViewValue(HCTableIconSizeKey, stringFromSize(v), HCPrefsModelTableIconSizeChangedNotification); }
float HCPrefsModel::tableTextSize() const { return m_defaults.floatForKey(HCTableTextSizeKey); }
void HCPrefsModel::setTableTextSize(float v) { setViewValue(HCTableTextSizeKey, v, HCPrefsModelTableTextSizeChangedNotification); }
bool HCPrefsModel::isTableAlternatingRows() const { return m_defaults.boolForKey(HCTableAlternatingRowsKey); }
void HCPrefsModel::setTableAlternatingRows(bool v) { setViewValue(HCTableAlternatingRowsKey, v, HCPrefsModelTableAlternatingRowsChangedNotification); }
// The column view has fewer options than the others: text size, icon and preview, with no icon
// size and no all-windows flag to reset at start-up.
float HCPrefsModel::columnTextSize() const { return m_defaults.floatForKey(HCColumnTextSizeKey); }
void HCPrefsModel::setColumnTextSize(float v) { setViewValue(HCColumnTextSizeKey, v, HCPrefsModelColumnTextSizeChangedNotification); }
bool HCPrefsModel::isColumnIconShown() const { return m_defaults.boolForKey(HCColumnIconShownKey); }
void HCPrefsModel::setColumnIconShown(bool v) { setViewValue(HCColumnIconShownKey, v, HCPrefsModelColumnIconShownChangedNotification); }
bool HCPrefsModel::isColumnPreviewShown() const { return m_defaults.boolForKey(HCColumnPreviewShownKey); }
// Posted within this process even when the value stays the same, as with every setter that goes
// through setViewValue with a name.
void HCPrefsModel::setColumnPreviewShown(bool v) { setViewValue(HCColumnPreviewShownKey, v, HCPrefsModelColumnPreviewShownChangedNotification); }
