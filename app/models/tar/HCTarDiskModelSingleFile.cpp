// The tar disk model's single files: compressing files one by one into
// files of their own, and decompressing a compressed file that holds no tar
// archive, each on a thread of its own behind the model's small panel.
#include "HCTarDiskModel.h"

#include "AlertTitle.h"
#include "Document.h"
#include "HCModelDocument.h"
#include "HCMainThread.h"
#include "HCModelPreferences.h"
#include "HCSingleFileCoder.h"
#include "HCSingleFileProgress.h"
#include "PlainText.h"
#include "Tar.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>

namespace {
QString lastComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}
}  // namespace

// Pumps the main thread's events until the running job clears m_jobRunning, then joins it. Joining
// straight away could block for good, because the job may itself be waiting for the main thread to
// show an alert.
HCTarDiskModel::~HCTarDiskModel()
{
    forgetPlainCopy();
    // An add that never reached its end leaves the archive as it was.
    if (m_walkAdd) {
        m_walkAdd->active.reset();
        discardEdit(m_walkAdd->handle);
    }
    if (!m_job.joinable())
        return;
    // The document went while a job ran: the job stops at its next block,
    // and what it hands to the main thread meanwhile is let through.
    m_abandonJob = true;
    // User input is held back so that no click is handled while the model is being destroyed;
    // calls posted by the job still run.
    while (m_jobRunning)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    // The flag falls shortly before the thread function returns, so the join is still needed:
    // destroying a std::thread that is joinable ends the program.
    m_job.join();
}

// Hands out the stored function by reference, so a caller can put another question in its place.
// An empty answer means that no folder was chosen, and decompressFile then closes the document.
HCTarDiskModel::DestinationQuestion& HCTarDiskModel::decompressDestinationQuestion()
{
    static DestinationQuestion question = [](const QString&) {
        QFileDialog panel(nullptr, QObject::tr("Choose destination folder to decompress file:"));
        panel.setOption(QFileDialog::DontUseNativeDialog);
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, QObject::tr("Decompress"));
        if (panel.exec() != QDialog::Accepted)
            return QString();
        return panel.selectedFiles().value(0);
    };
    return question;
}

HCTarDiskModel::SingleFileAlert& HCTarDiskModel::singleFileAlert()
{
    static SingleFileAlert alert = [](const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Warning, title, title, QMessageBox::NoButton, QApplication::activeWindow());
        box.setInformativeText(text);
        PlainText::showLiterally(box);
        box.addButton(QObject::tr("OK"), QMessageBox::AcceptRole);
        AlertTitle::makeRoomForWholeTitle(box);
        box.exec();
    };
    return alert;
}

// Level for the jobs started by compressFiles and decompressFile. Without preferences it is 6 for
// gzip and bzip2 and 5 for any other kind; singleFilePreferenceLevel falls back to different
// numbers.
int HCTarDiskModel::singleFileLevel() const
{
    HCModelPreferences* prefs = preferences();
    switch (m_kind) {
    case HCSingleFileCoder::kGzip:
        return prefs ? prefs->tarGzipCompressionLevel() : 6;
    case HCSingleFileCoder::kBzip2:
        return prefs ? prefs->tarBzipCompressionLevel() : 6;
    default:
        return prefs ? prefs->tarUnixCompressionLevel() : 5;
    }
}

bool HCTarDiskModel::isSingleFileJobCancelled() const
{
    return m_abandonJob || isDocumentCancelling() || isDocumentClosing();
}

// With no maker set, both pointers become null and the job runs without a panel. The panel's
// cancel callback goes through cancelAction.
void HCTarDiskModel::makeSingleFilePanel(bool determinate)
{
    const HCSingleFileProgress::Maker& make = HCSingleFileProgress::maker();
    HCSingleFileProgress* panel = make ? make(determinate, [this] { cancelAction(nullptr); }) : nullptr;
    m_decompressPanel = panel;
    m_decompressPanelObject = panel ? panel->object() : nullptr;
}

// The test on m_decompressPanelObject decides whether the panel may be used, so callers fetch it
// here each time rather than read m_decompressPanel.
HCSingleFileProgress* HCTarDiskModel::decompressPanel() const
{
    return m_decompressPanelObject ? m_decompressPanel : nullptr;
}

void HCTarDiskModel::updateCompressText(const QString& text)
{
    if (HCSingleFileProgress* panel = decompressPanel())
        panel->setText(text);
}

void HCTarDiskModel::updateDecompressPanelText(const QString& text)
{
    updateCompressText(text);
}

void HCTarDiskModel::updateCompressProgressBar(double percent)
{
    if (HCSingleFileProgress* panel = decompressPanel())
        panel->setProgress(percent);
}

// Raises the document's cancelling flag and stops nothing itself. The job notices at its next
// cancel test and then ends through endSingleFileJob.
void HCTarDiskModel::cancelAction(QObject*)
{
    if (HCModelDocument* doc = document())
        doc->setCancelling(true);
}

void HCTarDiskModel::alertFromJob(const QString& title, const QString& text)
{
    HCPerformOnMainThread(this, [this, title, text] {
        // Tested on the main thread when the alert is about to show, not when it was posted: the
        // destructor may have started in between, and its event loop must not open a dialog.
        if (!m_abandonJob)
            singleFileAlert()(title, text);
    }, true);
}

void HCTarDiskModel::closeSingleFileDocument()
{
    // The job's document has no window: closing it is the job's last step.
    if (auto* doc = dynamic_cast<Document*>(document()))
        doc->close();
}

// Must be the job's last call. The panel is finished and forgotten on the main thread before the
// document closes; an abandoned job leaves the document alone, since it is already going.
void HCTarDiskModel::endSingleFileJob()
{
    HCPerformOnMainThread(this, [this] {
        if (HCSingleFileProgress* panel = decompressPanel())
            panel->finish();
        m_decompressPanel = nullptr;
        m_decompressPanelObject = nullptr;
        setProcessingDocument(false);
        if (!m_abandonJob)
            closeSingleFileDocument();
    }, false);
    m_jobRunning = false;
}

void HCTarDiskModel::compressFiles(const QStringList& files, const QString& destination)
{
    // The plug-in's job is on its worker already, and reports to its view.
    if (document() && document()->reportsToDocument()) {
        // The destination is not used on this path: each output goes beside its source, and the
        // work is done before the call returns.
        compressFilesBesideThemselves(files);
        return;
    }
    // A finished thread stays joinable until it is joined, so a second call returns here even
    // after the first job has ended.
    if (m_job.joinable())
        return;
    makeSingleFilePanel(true);
    setProcessingDocument(true);
    // The preferences belong to the main thread: the job gets the level.
    m_singleFileLevel = singleFileLevel();
    // Raised before the thread starts. Set afterwards, it could overwrite the false of a job that
    // had already ended, and the destructor would wait without end.
    m_jobRunning = true;
    m_job = std::thread([this, files, destination] {
        compress(files, destination);
        endSingleFileJob();
    });
}

void HCTarDiskModel::compress(const QStringList& paths, const QString& folder)
{
    const quint64 total = HCSingleFileCoder::bytesToRead(paths);
    setProcessingDocument(true);
    setTotalBytes(total);
    setBytesDone(0);
    setProgressDone(0);
    HCSingleFileCoder coder(m_kind, m_singleFileLevel);
    coder.setCancelTest([this] { return isSingleFileJobCancelled(); });
    coder.setProgress([this, total](quint64 done) {
        setBytesDone(done);
        // With 50 of 200 bytes done this is 25.0. A total of 0 counts as 100 instead of dividing
        // by zero.
        const double percent = total > 0 ? double(done) * 100.0 / double(total) : 100.0;
        setProgressDone(percent);
        HCPerformOnMainThread(this, [this, percent] { updateCompressProgressBar(percent); }, false);
    });
    for (const QString& path : paths) {
        if (isSingleFileJobCancelled())
            break;
        const QString name = lastComponent(path);
        // An item that is not a regular file still goes to the coder, but the panel does not
        // announce it.
        if (QFileInfo(path).isFile())
            HCPerformOnMainThread(this, [this, text = tr("Compressing file %1").arg(name)] {
                updateCompressText(text);
            }, false);
        const HCSingleFileCoder::Result result = coder.compress(path, folder);
        using Outcome = HCSingleFileCoder::Outcome;
        if (result.outcome == Outcome::Done || result.outcome == Outcome::Skipped)
            continue;
        if (result.outcome == Outcome::CannotCreateOutput)
            alertFromJob(tr("Cannot create compressed file"),
                         tr("File \"%1\" cannot be created for compression.").arg(lastComponent(result.output)));
        else if (result.outcome != Outcome::Cancelled)
            alertFromJob(tr("File I/O error"),
                         HCSingleFileCoder::withCause(tr("An error occurred while compressing file \"%1\".").arg(name),
                                                      result.error));
        // The first failure or a cancel ends the whole run.
        break;
    }
}

void HCTarDiskModel::decompressFile()
{
    // The document is still opening: ask once it has.
    QTimer::singleShot(0, this, [this] {
        HCModelDocument* doc = document();
        if (!doc || m_job.joinable())
            return;
        const QString source = doc->fileName();
        const QString folder = decompressDestinationQuestion()(lastComponent(source));
        if (folder.isEmpty()) {
            closeSingleFileDocument();
            return;
        }
        makeSingleFilePanel(false);
        m_singleFileLevel = singleFileLevel();
        m_jobRunning = true;
        // Taken before the worker starts, so the worker alone holds the descriptor and closes it
        // whatever the outcome; -1 means there is none.
        const int decoded = takeDecodedGzipCopy();
        m_job = std::thread([this, folder, decoded] {
            decompressFileToDestination(folder, decoded);
            if (decoded != -1)
                ::close(decoded);
            endSingleFileJob();
        });
    });
}

// Passes ownership of the already decoded gzip data to the caller, or returns -1. The member is
// reset, so the caller must close the descriptor: with m_plainCopy at 7, the first successful call
// returns 7 and a second one returns -1.
int HCTarDiskModel::takeDecodedGzipCopy()
{
    if (m_kind != TAR_FILTER_GZIP || m_plainCopy == -1 || !m_plainCopyHoldsStream)
        return -1;
    int kind = m_kind;
    // The call may rewrite kind, which starts as gzip. The copy is given away only if kind comes
    // back as plain; otherwise it stays with the model.
    readablePath(&kind);
    if (kind != TAR_FILTER_PLAIN)
        return -1;
    const int taken = m_plainCopy;
    m_plainCopy = -1;
    m_plainCopyHoldsStream = false;
    return taken;
}

// A file that is done, skipped or cancelled ends without a message. Each other outcome shows one
// alert, which is raised before endSingleFileJob closes the document.
void HCTarDiskModel::decompressFileToDestination(const QString& folder, int decoded)
{
    HCModelDocument* doc = document();
    const QString source = doc ? doc->fileName() : QString();
    const QString name = lastComponent(source);
    HCPerformOnMainThread(this, [this, text = tr("Decompressing file %1").arg(name)] {
        updateDecompressPanelText(text);
    }, false);
    HCSingleFileCoder coder(m_kind, m_singleFileLevel);
    coder.setCancelTest([this] { return isSingleFileJobCancelled(); });
    coder.setDecodedGzipCopy(decoded);
    const HCSingleFileCoder::Result result = coder.decompress(source, folder);
    using Outcome = HCSingleFileCoder::Outcome;
    switch (result.outcome) {
    case Outcome::Done:
    case Outcome::Skipped:
    case Outcome::Cancelled:
        break;
    case Outcome::CannotOpenSource:
        alertFromJob(tr("Cannot open file for decompression"),
                     tr("File \"%1\" cannot be opened for decompression.").arg(name));
        break;
    case Outcome::NotInFormat:
        alertFromJob(tr("Cannot open file for decompression"), tr("File \"%1\" is not in gzip format.").arg(name));
        break;
    case Outcome::CannotCreateOutput:
    case Outcome::ReadError:
    case Outcome::WriteError:
        // The cause tells a full disk from data cut short or damaged.
        alertFromJob(tr("File I/O error"),
                     HCSingleFileCoder::withCause(tr("An error occurred while decompressing file \"%1\".").arg(name),
                                                  result));
        break;
    }
}
