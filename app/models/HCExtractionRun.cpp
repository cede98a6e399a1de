#include "HCExtractionRun.h"

#include "HCDiskModel.h"
#include "HCExtractedNodes.h"
#include "HCMainThread.h"
#include "HCTreeModel.h"
#include "VFAppleDouble.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <set>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {
// Names listed per reason; the rest are counted.
constexpr qsizetype kListedNames = 20;
constexpr qsizetype kShownNameLength = 120;

QString tr(const char* text)
{
    return QCoreApplication::translate("HCExtractionRun", text);
}

const HCTreeModel* treeOf(const HCDiskModel& model)
{
    const HCModelDocument* document = model.document();
    return document ? document->treeModel() : nullptr;
}

QString rootOf(const HCDiskModel& model)
{
    const HCTreeModel* tree = treeOf(model);
    return tree ? tree->extractionFolder() : QString();
}

HCNewTopItems* topItemsOf(const HCDiskModel& model)
{
    const HCTreeModel* tree = treeOf(model);
    return tree ? tree->newTopItems() : nullptr;
}

// The sentence of each reason, in the order the warning gives them.
QString sentenceOf(HCEntryOutcome outcome)
{
    switch (outcome) {
    case HCEntryOutcome::Outside:
        return tr("These items were not extracted, since they would have been written outside the destination "
                  "folder: %1");
    case HCEntryOutcome::ThroughLink:
        return tr("These items were not extracted, since they would have been written through a symbolic link: %1");
    case HCEntryOutcome::TooDeep:
        return tr("These items were not extracted, since their paths are longer or deeper than the system can "
                  "open: %1");
    case HCEntryOutcome::ForbiddenName:
        return tr("These items were not extracted, since their names cannot be used on this system: %1");
    case HCEntryOutcome::Damaged:
        return tr("The archive is damaged or incomplete: these items could not be read whole and were not "
                  "extracted: %1");
    case HCEntryOutcome::Locked:
        return tr("These items are encrypted and were not extracted without their password: %1");
    case HCEntryOutcome::Undecryptable:
        return tr("These items are encrypted in a way that Halcyon cannot decrypt, and were not extracted: %1");
    case HCEntryOutcome::MissingVolume:
        return tr("These items lie in a volume of the archive that is missing, and were not extracted: %1");
    case HCEntryOutcome::Failed:
        return tr("These items could not be extracted: %1");
    case HCEntryOutcome::WithoutMacContents:
        return tr("These items were extracted without their Mac contents: %1");
    case HCEntryOutcome::Extracted:
        break;
    }
    return {};
}
}  // namespace

HCExtractionRun::HCExtractionRun(HCDiskModel& model)
    : m_model(model)
    , m_destination(rootOf(model), topItemsOf(model))
{
}

HCExtractionRun::~HCExtractionRun()
{
    if (m_started && !m_ended)
        stop();
}

bool HCExtractionRun::shouldStop() const
{
    const HCModelDocument* document = m_model.document();
    return document && (document->isClosing() || document->isCancelling());
}

namespace {
QString notEnoughSpace(quint64 needed, quint64 available)
{
    return QCoreApplication::translate("HCDiskModel",
                                       "Not enough free disk space available to extract files. %1 of free disk space "
                                       "is needed, while only %2 is available. Free some disk space before extracting.")
        .arg(HCStringForSize(needed), HCStringForSize(available));
}

quint64 freeDiskSpaceOf(const HCDiskModel& model)
{
    const HCTreeModel* tree = treeOf(model);
    return tree ? tree->freeDiskSpace() : 0;
}
}  // namespace

bool HCExtractionRun::begin(const HCExtractedNodes& files, SpaceCheck spaceCheck)
{
    HCModelDocument* document = m_model.document();
    const HCTreeModel* tree = treeOf(m_model);
    // Progress goes by the entries' sizes: holes are passed over as done.
    const quint64 total = tree ? tree->totalBytes() : 0;
    m_model.setTotalBytes(total);
    if (spaceCheck == SpaceCheck::Now) {
        const quint64 needed = tree ? tree->bytesToWrite() : 0;
        const quint64 available = freeDiskSpaceOf(m_model);
        if (needed >= available) {
            m_model.failOperation(notEnoughSpace(needed, available));
            return false;
        }
    }
    if (files.empty()) {
        if (document)
            document->setCancelling(true);
        return false;
    }
    if (shouldStop())
        return false;
    m_model.setProcessingDocument(true);
    m_model.resetProgress(total);
    m_started = true;
    if (!m_destination.isOpen()) {
        fail(QCoreApplication::translate("HCTreeModel", "Can't extract files to specified destination."));
        return false;
    }
    return true;
}

bool HCExtractionRun::requireFreeSpace(quint64 bytes)
{
    const quint64 available = freeDiskSpaceOf(m_model);
    if (bytes < available)
        return true;
    fail(notEnoughSpace(bytes, available));
    return false;
}

bool HCExtractionRun::place(QStringView path, const QString& name, QList<QByteArray>* parts)
{
    switch (m_destination.place(path, parts)) {
    case HCSafeDestination::Placement::Inside:
        return true;
    case HCSafeDestination::Placement::Outside:
        note(name, HCEntryOutcome::Outside);
        return false;
    case HCSafeDestination::Placement::TooDeep:
        note(name, HCEntryOutcome::TooDeep);
        return false;
    case HCSafeDestination::Placement::Forbidden:
        note(name, HCEntryOutcome::ForbiddenName);
        return false;
    }
    return false;
}

bool HCExtractionRun::folder(const QList<QByteArray>& parts, qsizetype count, const QString& name, int* fd, int* made)
{
    int folder = -1;
    int error = 0;
    // The error is read only once the walk has set it: as one argument
    // beside the call it was taken before, and told as "Success".
    const HCSafeDestination::Result result = m_destination.folder(parts, count, &folder, made, &error);
    if (!judge(result, name, error))
        return false;
    if (fd)
        *fd = folder;
    return true;
}

bool HCExtractionRun::judge(HCSafeDestination::Result result, const QString& name, int error)
{
    switch (result) {
    case HCSafeDestination::Result::Done:
        return true;
    case HCSafeDestination::Result::Unsafe:
        note(name, HCEntryOutcome::ThroughLink);
        return false;
    case HCSafeDestination::Result::Failed:
        systemError(name, error);
        return false;
    }
    return false;
}

bool HCExtractionRun::makeLink(const QList<QByteArray>& parts, const QByteArray& target, const QString& name,
                               const struct timespec* times)
{
    if (parts.isEmpty() || !HCSafeDestination::linkStaysInside(parts.size() - 1, target)) {
        note(name, HCEntryOutcome::Outside);
        return false;
    }
    int error = 0;
    const HCSafeDestination::Result result = m_destination.makeLink(parts, target, &error);
    if (!judge(result, name, error))
        return false;
    int folder = -1;
    if (times && m_destination.folder(parts, parts.size() - 1, &folder, nullptr, &error) == HCSafeDestination::Result::Done)
        ::utimensat(folder, parts.last().constData(), times, AT_SYMLINK_NOFOLLOW);
    return true;
}

int HCExtractionRun::makeItem(const QList<QByteArray>& parts, const QString& name,
                              const std::function<int(int folder, bool mustBeNew)>& make)
{
    int folder = -1;
    if (parts.isEmpty() || !this->folder(parts, parts.size() - 1, name, &folder))
        return -1;
    bool mustBeNew = false;
    if (parts.size() == 1)
        m_destination.topFolder(parts[0], &mustBeNew);
    const int error = make(folder, mustBeNew);
    if (!mustBeNew || (error != 0 && error != EEXIST))
        return error;
    if (error == 0) {
        m_destination.madeAtTop(parts[0]);
        return 0;
    }
    // Taken since the request looked: the user's item stays as it is.
    if (!m_destination.takenMeanwhile(parts[0])) {
        systemError(name, errno);
        return -1;
    }
    if (!this->folder(parts, 0, name, &folder))
        return -1;
    return make(folder, false);
}

QVariantList HCExtractionRun::placedValue(QVariantList value) const
{
    const QString path = value.value(0).toString();
    const QString placed = placedPath(path);
    if (placed != path)
        value[0] = placed;
    return value;
}

void HCExtractionRun::note(const QString& name, HCEntryOutcome outcome, const QString& cause)
{
    if (outcome == HCEntryOutcome::Extracted) {
        extracted();
        return;
    }
    if (m_namedOnce.contains(name))
        return;
    m_namedOnce.insert(name);
    QString shown = shownName(name);
    if (!cause.isEmpty())
        shown += QStringLiteral(" (") + cause + u')';
    m_named[size_t(outcome)] << shown;
}

void HCExtractionRun::noteUnreached(qint64 key, HCEntryOutcome outcome)
{
    m_unreached.emplace(key, outcome);
}

bool HCExtractionRun::endsTheRun(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case EIO:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return true;
    default:
        return false;
    }
}

bool HCExtractionRun::destinationGone() const
{
    const QByteArray root = QFile::encodeName(m_destination.root());
    struct stat st;
    return ::stat(root.constData(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool HCExtractionRun::systemError(const QString& name, int error)
{
    if (endsTheRun(error) || destinationGone()) {
        failOn(name, error);
        return false;
    }
    switch (error) {
    case ENAMETOOLONG:
        note(name, HCEntryOutcome::TooDeep);
        break;
    case EILSEQ:
        note(name, HCEntryOutcome::ForbiddenName);
        break;
    case ELOOP:
        note(name, HCEntryOutcome::ThroughLink);
        break;
    default:
        note(name, HCEntryOutcome::Failed, QString::fromLocal8Bit(std::strerror(error)));
        break;
    }
    return true;
}

void HCExtractionRun::failOn(const QString& name, int error)
{
    fail(tr("An error occurred while extracting file \"%1\".").arg(shownName(name)) + u'\n'
         + QString::fromLocal8Bit(std::strerror(error)));
}

void HCExtractionRun::end()
{
    m_ended = true;
    if (!m_model.isDocumentClosing())
        HCPerformOnMainThread(&m_model, [model = &m_model] { model->cancelPreviousPerformRequests(); }, true);
    if (HCModelDocument* document = m_model.document())
        document->setCancelling(true);
    m_model.setProcessingDocument(false);
}

void HCExtractionRun::fail(const QString& message)
{
    if (m_ended)
        return;
    if (!message.isEmpty())
        m_model.reportError(message);
    end();
}

void HCExtractionRun::stop()
{
    if (!m_ended)
        end();
}

void HCExtractionRun::finish()
{
    if (m_ended)
        return;
    m_ended = true;
    const quint64 total = m_model.totalBytes();
    m_model.setProgressDone(100);
    m_model.postProgressInfo(
        QCoreApplication::translate("HCDiskModel", "%1 of %2").arg(HCStringForSize(total), HCStringForSize(total)));
    HCPerformOnMainThread(&m_model, [model = &m_model] { model->cancelPreviousPerformRequests(); }, true);
    m_model.setProcessingDocument(false);
    if (!m_unreached.empty()) {
        const HCTreeModel* tree = treeOf(m_model);
        std::set<qint64> keys;
        for (const auto& [key, outcome] : m_unreached)
            keys.insert(key);
        const std::map<qint64, QString> names = tree ? tree->fullNamesOfIndexes(keys) : std::map<qint64, QString>();
        for (const auto& [key, outcome] : m_unreached) {
            const auto name = names.find(key);
            note(name != names.end() ? name->second : QString::number(key), outcome);
        }
    }
    m_model.setExtractionWarning(warning());
}

QString HCExtractionRun::warning() const
{
    QStringList parts = m_archiveNotes;
    for (size_t reason = 0; reason < m_named.size(); ++reason) {
        const QStringList& names = m_named[reason];
        if (names.isEmpty())
            continue;
        QString list = names.mid(0, kListedNames).join(QLatin1String(", "));
        if (names.size() > kListedNames)
            list += tr(" and %1 more").arg(names.size() - kListedNames);
        parts << sentenceOf(HCEntryOutcome(reason)).arg(list);
    }
    return parts.join(QLatin1String("\n\n"));
}

QString HCExtractionRun::shownName(const QString& name)
{
    if (name.size() <= kShownNameLength)
        return name;
    return name.left(kShownNameLength / 2) + QStringLiteral("…") + name.right(kShownNameLength / 2);
}

// The metadata goes into the item's attributes, which a read-only file
// refuses to its owner: it is made writable for that moment.
bool HCExtractionRun::applyAppleDouble(const QString& path, const QByteArray& data)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    const std::unique_ptr<VFAppleDouble> codec = VFAppleDouble::appleDoubleWithFilePath(path);
    if (!codec)
        return false;
    const bool readOnly = !(st.st_mode & S_IWUSR);
    if (readOnly)
        ::chmod(native.constData(), (st.st_mode & 07777) | S_IWUSR);
    const bool applied = codec->fixForksWithHeaderAsData(data);
    if (readOnly)
        ::chmod(native.constData(), st.st_mode & 07777);
    return applied;
}
