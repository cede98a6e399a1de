// Extracting RAR entries: one engine run per folder of the selection, each
// into a fresh folder of its own, then one run for the AppleDouble partners.
#include "HCRarDiskModel.h"

#include "HCExtractionRun.h"
#include "HCMainThread.h"
#include "HCRarText.h"
#include "RarHook.h"
#include "HCRarSafeRead.h"
#include "RAROptions.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <utility>

namespace {
// Resource forks stay below 16 MiB on the Mac; a partner far beyond that is
// no metadata, and is not held in memory.
constexpr qsizetype kPartnerLimit = qsizetype(64) << 20;
constexpr qsizetype kPathBufferSize = 4096;

bool existsOnDisk(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QString lastComponentOf(const QString& name)
{
    return name.mid(name.lastIndexOf(u'/') + 1);
}

// The error number whose words the engine passed on; 0 for other words.
int errorFromText(const QString& text)
{
    for (int error = 1; error < 134; ++error)
        if (text == QString::fromLocal8Bit(std::strerror(error)))
            return error;
    return 0;
}

}  // namespace

void HCRarDiskModel::extractFiles(const HCExtractedNodes& files)
{
    HCExtractionRun run(*this);
    if (!run.begin(files))
        return;
    const QString root = files.begin()->second.value(0).toString();
    const HCRarExtraction extraction = files.begin()->second.value(1).value<HCRarExtraction>();
    if (extraction.selections.isEmpty() || root.isEmpty()) {
        run.stop();
        return;
    }
    const bool done = extractInto(run, root, extraction);
    m_destination.clear();
    m_pathInArchive.clear();
    m_madeItems.clear();
    m_recordMadeItems = false;
    m_notMade.clear();
    m_belowFiles.clear();
    m_keptOutOfView.clear();
    if (done)
        run.finish();
}

bool HCRarDiskModel::noteEntryFailures(HCExtractionRun& run, const HCRarExtraction& extraction)
{
    QSet<QString> encrypted;
    for (const HCRarExpectedItem& item : extraction.expected)
        if (item.encrypted)
            encrypted.insert(item.fullName);
    for (const NotMade& failure : std::as_const(m_notMade)) {
        const QString name = HCRarEntryKey(failure.name);
        switch (failure.reason) {
        case rar::RarReasonWrongPassword:
            run.note(name, HCEntryOutcome::Locked);
            break;
        case rar::RarReasonMissingVolume:
            run.note(name, HCEntryOutcome::MissingVolume, failure.detail);
            break;
        case rar::RarReasonOutside:
            run.note(name, HCEntryOutcome::Outside);
            break;
        case rar::RarReasonUnsupported:
        case rar::RarReasonNotMade:
            run.note(name, encrypted.contains(name) ? HCEntryOutcome::Locked : HCEntryOutcome::Failed, failure.detail);
            break;
        case rar::RarReasonCannotCreate: {
            // The engine gives the system's words: the run judges the cause.
            const int error = errorFromText(failure.detail);
            if (error != 0) {
                if (!run.systemError(name, error))
                    return false;
            } else {
                run.note(name, HCEntryOutcome::Failed, failure.detail);
            }
            break;
        }
        default:
            run.note(name, HCEntryOutcome::Damaged, failure.detail);
            break;
        }
    }
    return true;
}

bool HCRarDiskModel::extractInto(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction)
{
    QSet<QString> notFound;
    m_notMade.clear();
    m_skippedNames.clear();
    m_madeItems.clear();
    m_keptOutOfView.clear();
    m_belowFiles = QSet<QString>(extraction.belowFiles.cbegin(), extraction.belowFiles.cend());
    m_wroteEverything = false;
    m_leaveLocked = false;
    if (!runSelections(run, root, extraction, &notFound) || !retryLockedEntries(run, root, extraction)
        || !noteEntryFailures(run, extraction))
        return false;
    // Out of view when the archive opened, and named then.
    for (const auto& [name, why] : std::as_const(m_keptOutOfView))
        run.note(name, HCEntryOutcome::Failed, why);

    // Every file the selection should have given is accounted for: out, or
    // named with the reason the runs gave, or with what is known of it. An
    // item a run made in place and did not report as failed is out.
    const QSet<QString> skipped(m_skippedNames.cbegin(), m_skippedNames.cend());
    QSet<QString> failed;
    for (const NotMade& failure : std::as_const(m_notMade))
        failed.insert(HCRarEntryKey(failure.name));
    for (const HCRarExpectedItem& item : extraction.expected) {
        if (m_wroteEverything || (m_madeItems.contains(item.diskPath) && !failed.contains(item.fullName))
            || existsOnDisk(run.placedPath(root + u'/' + item.diskPath))) {
            run.extracted();
            continue;
        }
        if (skipped.contains(item.fullName))
            run.note(item.fullName, HCEntryOutcome::MissingVolume);
        else if (item.encrypted)
            run.note(item.fullName, HCEntryOutcome::Locked);
        else if (notFound.contains(item.fullName))
            run.note(item.fullName, HCEntryOutcome::Failed, tr("it was not found in the archive"));
        else
            run.note(item.fullName, HCEntryOutcome::Failed, tr("it was not written"));
    }

    if (!extraction.partners.isEmpty()) {
        offerStatusInfo(tr("Restoring file resources..."));
        applyPartners(run, root, extraction);
        if (run.shouldStop()) {
            run.stop();
            return false;
        }
    }
    return true;
}

bool HCRarDiskModel::retryLockedEntries(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction)
{
    for (;;) {
        QSet<QString> locked;
        for (const NotMade& failure : std::as_const(m_notMade))
            if (failure.reason == rar::RarReasonWrongPassword)
                locked.insert(HCRarEntryKey(failure.name));
        // Each one again on its own, in its place in the destination.
        HCRarExtraction again;
        for (const HCRarExpectedItem& item : extraction.expected) {
            if (!locked.contains(item.fullName))
                continue;
            const qsizetype slash = item.fullName.lastIndexOf(u'/');
            again.selections.append({slash < 0 ? QString() : item.fullName.left(slash), item.fullName, item.diskPath});
        }
        if (again.selections.isEmpty() || m_leaveLocked)
            return true;
        // The password proved wrong: it is forgotten, so that nothing later
        // tries it, and asked for again.
        m_globalPassword.clear();
        if (HCModelDocument* document = this->document()) {
            QVariantMap parameters = document->fileParameters();
            parameters.remove(HCFilePasswordKey);
            document->setFileParameters(parameters);
        }
        const PasswordAnswer answer = askEntryPassword(again.selections.first().name, true);
        if (answer == PasswordAnswer::Stop && run.shouldStop()) {
            run.stop();
            return false;
        }
        // Left without a password, they are named in the warning.
        if (answer != PasswordAnswer::Go) {
            m_leaveLocked = true;
            return true;
        }
        m_globalPassword = document() ? document()->fileParameters().value(HCFilePasswordKey).toByteArray() : QByteArray();
        m_notMade.removeIf([](const NotMade& failure) { return failure.reason == rar::RarReasonWrongPassword; });
        QSet<QString> notFound;
        if (!runSelections(run, root, again, &notFound))
            return false;
    }
}

bool HCRarDiskModel::runSelections(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                                   QSet<QString>* notFound)
{
    // The selections by folder, the folders in the order the selection first
    // names them.
    QStringList folders;
    QHash<QString, QList<qsizetype>> byFolder;
    for (qsizetype i = 0; i < extraction.selections.size(); ++i) {
        const QString& folder = extraction.selections[i].folder;
        if (!byFolder.contains(folder))
            folders << folder;
        byFolder[folder].append(i);
    }
    for (const QString& folder : folders) {
        const QList<qsizetype>& members = byFolder[folder];
        // The items of a selection from one folder that keep their names are
        // written where they go; the engine writes nothing beside them, since
        // climbing names are kept out. Items of several folders, or renamed
        // beside others, come out in a folder of their own and move from it.
        const bool inPlace = folders.size() == 1
                             && std::all_of(members.cbegin(), members.cend(), [&](qsizetype i) {
                                    const HCRarSelection& selection = extraction.selections[i];
                                    return selection.placedName == lastComponentOf(selection.name);
                                });
        if (!runFolder(run, root, extraction, folder, members, inPlace, notFound))
            return false;
    }
    return true;
}

bool HCRarDiskModel::runFolder(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                               const QString& folder, const QList<qsizetype>& members, bool inPlace,
                               QSet<QString>* notFound)
{
    const std::string own = inPlace ? std::string() : run.destination().makeOwnFolder(".rar-");
    if (!inPlace && own.empty()) {
        run.fail(tr("Can't extract files to specified destination."));
        return false;
    }
    const QString staging = inPlace ? root : run.root() + u'/' + QFile::decodeName(QByteArray::fromStdString(own));
    HCRarRun engineRun;
    engineRun.arguments = {"x", "-idq", "-o+"};
    // Every item the engine makes goes through the run's destination.
    engineRun.destination = &run.destination();
    // A folder's partners come out with the partners' own run, onto their
    // items; what the listing left out of the folder stays out of it.
    engineRun.onlyWhatIsShown = true;
    if (!folder.isEmpty())
        engineRun.arguments << "-ap" + folder.toUtf8();
    engineRun.arguments << "--" << archivePath() << QFile::encodeName(staging) + '/';
    // The whole archive, every entry of which is an item of the tree, is
    // written without naming each entry.
    const bool whole = inPlace && extraction.everything && m_everyEntryListed && folder.isEmpty();
    if (!whole) {
        engineRun.literalNames.reserve(members.size());
        for (qsizetype i : members) {
            const HCRarSelection& selection = extraction.selections[i];
            engineRun.literalNames.append({selection.name.toUtf8(), selection.withContents});
        }
    }
    m_pathInArchive = folder;
    m_destination = staging;
    m_recordMadeItems = inPlace && !whole;
    const rar::RarExitCode code = runEngine(engineRun, nullptr);
    m_recordMadeItems = false;
    // Without a failure every entry, so every item, came out.
    m_wroteEverything = whole && code == rar::RarExitSuccess;
    if (code == rar::RarExitAborted || run.shouldStop()) {
        run.stop();
        return false;
    }
    const bool placed = placeSelections(run, root, extraction, members, own, code, notFound);
    if (!inPlace)
        run.destination().removeMade({own});
    return placed;
}

// The selections' items, from where the engine wrote them to where they go;
// false where the run ended.
bool HCRarDiskModel::placeSelections(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction,
                                     const QList<qsizetype>& members, const std::string& own, rar::RarExitCode code,
                                     QSet<QString>* notFound)
{
    const bool inPlace = own.empty();
    const QString staging = inPlace ? root : run.root() + u'/' + QFile::decodeName(QByteArray::fromStdString(own));
    // The expected items of a selection.
    auto itemsOf = [&extraction](const HCRarSelection& selection) {
        return std::span<const HCRarExpectedItem>(extraction.expected.constData(), size_t(extraction.expected.size()))
            .subspan(size_t(selection.firstExpected), size_t(selection.expectedCount));
    };
    HCItemParts parts;
    for (qsizetype i : members) {
        const HCRarSelection& selection = extraction.selections[i];
        const QString to = root + u'/' + selection.placedName;
        if (!run.placeQuietly(to, &parts)) {
            // Refused as a whole ("..", say): the entries it holds are named.
            for (const HCRarExpectedItem& item : itemsOf(selection))
                run.place(to, item.fullName, &parts);
            if (selection.expectedCount == 0)
                run.place(to, selection.name, &parts);
            continue;
        }
        // Only a warning can mean that names were not found: otherwise each
        // item is looked for once, when its outcome is taken.
        const QString from = staging + u'/' + lastComponentOf(selection.name);
        if ((code == rar::RarExitWarning || !inPlace) && !existsOnDisk(from)) {
            if (code == rar::RarExitWarning)
                for (const HCRarExpectedItem& item : itemsOf(selection))
                    notFound->insert(item.fullName);
            continue;
        }
        if (inPlace)
            continue;
        // A name placed below a folder (an entry extracted again on its own)
        // finds or makes that folder as any entry would.
        int error = 0;
        const VFDestination::Result moved = run.destination().moveMade(
            {own, QFile::encodeName(lastComponentOf(selection.name)).toStdString()}, parts, &error);
        if (moved == VFDestination::Result::Failed && HCExtractionRun::endsTheRun(error)) {
            run.failOn(selection.name, error);
            return false;
        }
        if (moved != VFDestination::Result::Done)
            run.judge(moved, selection.name, error);
    }
    return true;
}

void HCRarDiskModel::applyPartners(HCExtractionRun& run, const QString& root, const HCRarExtraction& extraction)
{
    const std::string own = run.destination().makeOwnFolder(".rar-partners-");
    if (own.empty()) {
        for (const HCRarPartner& partner : extraction.partners)
            run.note(partner.diskPath, HCEntryOutcome::WithoutMacContents);
        return;
    }
    const QString staging = run.root() + u'/' + QFile::decodeName(QByteArray::fromStdString(own));
    HCRarRun engineRun;
    engineRun.arguments = {"x", "-idq", "-o+", "--", archivePath(), QFile::encodeName(staging) + '/'};
    engineRun.destination = &run.destination();
    for (const HCRarPartner& partner : extraction.partners)
        engineRun.literalNames.append({partner.member.toUtf8(), false});
    m_pathInArchive.clear();
    m_destination = staging;
    const rar::RarExitCode code = runEngine(engineRun, nullptr);
    HCItemParts parts;
    for (const HCRarPartner& partner : extraction.partners) {
        if (code == rar::RarExitAborted || run.shouldStop())
            break;
        QByteArray data;
        const bool read = HCRarReadInside(staging, partner.member, kPartnerLimit, &data);
        // Only onto the run's own item, wherever it was placed.
        if (!run.placeQuietly(root + u'/' + partner.diskPath, &parts) || !run.ownsItem(parts))
            continue;
        if (!read || !run.applyAppleDouble(parts, data))
            run.note(partner.diskPath, HCEntryOutcome::WithoutMacContents);
    }
    run.destination().removeMade({own});
}
