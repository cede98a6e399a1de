// The plug-in's single-file jobs: each file compressed beside itself, and a
// compressed file that holds no archive decompressed into a folder, a bzip2
// file's later streams each into a file of its own. Every failure fails the
// job: its output is removed, the message waits for the user, and nothing
// goes to the trash.
#include "HCTarDiskModel.h"

#include "HCMainThread.h"
#include "HCModelDocument.h"
#include "HCModelPreferences.h"
#include "HCSingleFileCoder.h"
#include "Tar.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QStringList>

#include <cstring>
#include <unistd.h>
#include <utility>

namespace {
QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A relative path is resolved against the current directory, so the folder comes out absolute:
// /tmp/a.txt gives /tmp.
QString folderOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}
}  // namespace

// Without preferences the levels are 9 for bzip2, 8 for LZW and 6 for anything else, unlike those
// of singleFileLevel. With preferences, a kind that is neither bzip2 nor LZW reads the gzip
// setting.
int HCTarDiskModel::singleFilePreferenceLevel() const
{
    HCModelPreferences* prefs = preferences();
    if (!prefs)
        return m_kind == TAR_FILTER_BZIP ? 9 : m_kind == TAR_FILTER_LZW ? 8 : 6;
    return m_kind == TAR_FILTER_BZIP  ? prefs->tarBzipCompressionLevel()
         : m_kind == TAR_FILTER_LZW ? prefs->tarUnixCompressionLevel()
                                    : prefs->tarGzipCompressionLevel();
}

// The percentage rests on totalBytes(), so the total must be in place before the coder reports:
// 512 of 2048 gives 25.0, and a total of 0 gives 100. The text line alone is passed to the main
// thread.
void HCTarDiskModel::showSingleFileProgress(quint64 done)
{
    setBytesDone(done);
    const quint64 total = totalBytes();
    setProgressDone(total ? double(done) * 100.0 / double(total) : 100.0);
    HCPerformOnMainThread(this, [this, line = tr("%1 of %2").arg(stringForSize(done), stringForSize(total))] {
        setProgressInfo(line);
    }, false);
}

// Works on the calling thread, unlike compress, which compressFiles gives a thread of its own.
void HCTarDiskModel::compressFilesBesideThemselves(const QStringList& paths)
{
    setProcessingDocument(true);
    HCTreeModel* tree = treeModel();
    // The tree's total is taken when it is not zero; without a tree or a total, the coder counts
    // the bytes of the paths.
    const quint64 total = tree && tree->totalBytes() ? tree->totalBytes() : HCSingleFileCoder::bytesToRead(paths);
    resetProgress(total);
    // A kind outside this range leaves the files untouched, but the processing flag set above must
    // still be cleared.
    if (m_kind < HCSingleFileCoder::kGzip || m_kind > HCSingleFileCoder::kUnixCompress) {
        setProcessingDocument(false);
        return;
    }
    HCSingleFileCoder coder(m_kind, singleFilePreferenceLevel());
    coder.setCancelTest([this] { return isDocumentCancelling(); });
    coder.setProgress([this](quint64 done) { showSingleFileProgress(done); });
    // Only what was compressed may go to the trash: a folder, pipe or link
    // without a target among the items is passed over and stays.
    QStringList compressed;
    for (const QString& path : paths) {
        // A cancel in the middle of a file comes back as Cancelled without a message; this test
        // then ends the loop before the next file.
        if (isDocumentCancelling())
            break;
        HCPerformOnMainThread(this, [this, line = tr("Compressing file %1").arg(lastComponent(path))] {
            setStatusInfo(line);
        }, false);
        const HCSingleFileCoder::Result result = coder.compress(path, folderOf(path));
        // Stays empty for a file that is done, skipped or cancelled. A text in it is what marks a
        // failure and ends the loop below.
        QString message;
        switch (result.outcome) {
        case HCSingleFileCoder::Outcome::Done:
            compressed << path;
            break;
        case HCSingleFileCoder::Outcome::Skipped:
        case HCSingleFileCoder::Outcome::Cancelled:
            break;
        case HCSingleFileCoder::Outcome::CannotCreateOutput:
            message = tr("Can't create compressed file %1").arg(lastComponent(result.output));
            break;
        case HCSingleFileCoder::Outcome::CannotOpenSource:
        case HCSingleFileCoder::Outcome::NotInFormat:
            message = tr("Can't open file %1 for reading.").arg(lastComponent(path));
            break;
        case HCSingleFileCoder::Outcome::ReadError:
            message = tr("An error occurred while reading file %1").arg(lastComponent(path));
            break;
        case HCSingleFileCoder::Outcome::WriteError:
            message = tr("An error occurred while writing compressed file %1").arg(lastComponent(result.output));
            break;
        }
        if (!message.isEmpty()) {
            failOperation(HCSingleFileCoder::withCause(message, result.error));
            break;
        }
    }
    const bool completed = !isDocumentCancelling();
    HCModelPreferences* prefs = preferences();
    // After a cancel nothing is recycled, not even the files compressed before it. std::as_const
    // keeps the loop from detaching the shared Qt list.
    if (completed && prefs && prefs->deleteAfterArchiving())
        for (const QString& path : std::as_const(compressed))
            Workspace::recycleItem(path);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}

// Decompresses the document's file on the calling thread. A failure goes to failOperation, where
// decompressFileToDestination would show an alert.
void HCTarDiskModel::decompressTo(const QString& folder)
{
    setProcessingDocument(true);
    const QString source = document() ? document()->fileName() : QString();
    HCSingleFileCoder coder(m_kind, singleFilePreferenceLevel());
    coder.setSeparateBzip2Streams(true);
    coder.setCancelTest([this] { return isDocumentCancelling(); });
    const int decoded = takeDecodedGzipCopy();
    coder.setDecodedGzipCopy(decoded);
    HCPerformOnMainThread(this, [this, line = tr("Decompressing: %1").arg(lastComponent(source))] {
        setStatusInfo(line);
    }, false);
    const HCSingleFileCoder::Result result = coder.decompress(source, folder);
    // takeDecodedGzipCopy gave up the descriptor, so it must be closed here, after decompress has
    // returned and before the outcome is looked at.
    if (decoded != -1)
        ::close(decoded);
    const QString name = lastComponent(source);
    QString message;
    // Remains empty when an output cannot be created or written, and is handed to failOperation
    // like that.
    QString title;
    switch (result.outcome) {
    case HCSingleFileCoder::Outcome::Done:
    case HCSingleFileCoder::Outcome::Skipped:
    case HCSingleFileCoder::Outcome::Cancelled:
        break;
    case HCSingleFileCoder::Outcome::CannotCreateOutput:
        message = tr("Can't create file %1").arg(lastComponent(result.output));
        break;
    case HCSingleFileCoder::Outcome::CannotOpenSource:
    case HCSingleFileCoder::Outcome::NotInFormat:
        title = tr("Can't open file for decompression");
        message = tr("File %1 can't be opened for decompression").arg(name);
        break;
    case HCSingleFileCoder::Outcome::ReadError:
        title = tr("Error reading file");
        message = tr("An error occurred while reading file %1").arg(name);
        break;
    case HCSingleFileCoder::Outcome::WriteError:
        message = tr("An error occurred while writing file %1").arg(lastComponent(result.output));
        break;
    }
    // A failure is reported with its cause. A cancelled outcome raises the document's flag
    // instead, so that the document agrees with the coder; done and skipped do neither.
    if (!message.isEmpty())
        failOperation(HCSingleFileCoder::withCause(message, result), title);
    else if (result.outcome == HCSingleFileCoder::Outcome::Cancelled && document())
        document()->setCancelling(true);
    HCPerformOnMainThread(this, [this] { cancelPreviousPerformRequests(); }, true);
    setProcessingDocument(false);
}
