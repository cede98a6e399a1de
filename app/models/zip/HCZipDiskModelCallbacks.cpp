// The ZIP engine's progress callbacks.
#include "HCZipCallbacks.h"

#include "HCDiskModel.h"
#include "HCZipText.h"

#include <QCoreApplication>

namespace {
constexpr ZIP_SIZE_TYPE kProgressStep = 204800;

QString statusText(const char* text)
{
    return QCoreApplication::translate("HCZipCallback", text);
}

// The last component of an entry name, a trailing "/" ignored.
QString lastComponent(const char* fileInZip)
{
    // A null name is decoded as empty text, so the status line then ends after its prefix.
    QString name = HCZipDecodeText(QByteArrayView(fileInZip ? fileInZip : ""));
    // The size test keeps a lone "/" from being cut down to nothing. "docs/photos/" becomes
    // "docs/photos" and yields "photos"; a name without any "/" comes back whole, since
    // lastIndexOf gives -1 and the cut starts at 0.
    while (name.size() > 1 && name.endsWith(u'/'))
        name.chop(1);
    return name.mid(name.lastIndexOf(u'/') + 1);
}
}  // namespace

// Begins one engine action. The bytes the model had counted so far are kept as this action's base;
// report() adds the engine's own count to it, and endAction() writes the sum back, so the next
// action starts where this one ended.
void HCZipCallbackBase::startAction(const char* fileInZip, const char* externalFile, const QString& statusFormat)
{
    CZipActionCallback::Init(fileInZip, externalFile);
    m_startBytes = m_diskModel->startBytes();
    // An action without a text of its own leaves the status line as it was, but its byte base is
    // already set by now.
    if (statusFormat.isEmpty())
        return;
    const QString text = statusFormat.contains(QLatin1String("%1")) ? statusFormat.arg(lastComponent(fileInZip))
                                                                   : statusFormat;
    m_diskModel->offerStatusInfo(text);
}

// Shared by the three callback classes. The result tells the engine whether to go on; false stops
// the action.
bool HCZipCallbackBase::report(ZIP_SIZE_TYPE progress, bool stoppable)
{
    // Deleting sets the percentage directly and leaves the bytes done alone: 50 of 200 processed
    // gives 25, and a total of 0 gives 0 instead of a division by zero.
    if (m_iType == cbDelete) {
        // Data half moved down cannot be left: deleting always runs to its end.
        m_diskModel->setProgressDone(m_uTotalToProcess ? double(m_uProcessed) * 100.0 / double(m_uTotalToProcess) : 0.0);
        // The line, which wakes the main thread, follows the same 204,800-byte
        // steps as the other actions' lines, and comes once more at the end.
        const quint64 leftover = m_diskModel->leftoverBytes() + progress;
        // Small reports gather in the leftover count: 150,000 left over plus 60,000 new passes the
        // step, so a line is posted and the count restarts at 0.
        if (progress >= kProgressStep || leftover >= kProgressStep || m_uProcessed >= m_uTotalToProcess) {
            m_diskModel->setLeftoverBytes(0);
            m_diskModel->postProgressInfo(QString());
        } else {
            m_diskModel->setLeftoverBytes(leftover);
        }
        return true;
    }
    // The engine counts from 0 in each action, so the base must be added: a base of 1000 with 300
    // processed gives 1300.
    m_diskModel->setBytesDone(m_startBytes + m_uProcessed);
    const quint64 leftover = m_diskModel->leftoverBytes() + progress;
    if (progress >= kProgressStep || leftover >= kProgressStep)
        m_diskModel->refreshProgress();
    else
        m_diskModel->setLeftoverBytes(leftover);
    if (!stoppable)
        return true;
    // Without a document nobody can ask for a stop, so the action goes on.
    const HCModelDocument* document = m_diskModel->document();
    return !document || !(document->isClosing() || document->isCancelling());
}

void HCZipCallbackBase::endAction()
{
    m_diskModel->setStartBytes(m_startBytes + m_uProcessed);
}

void HCZipMainCallback::Init(const char* fileInZip, const char* externalFile)
{
    // Renaming shows up as cbGet because renameFiles() copies each entry from the old archive
    // under its new name.
    const char* format = m_iType == cbAdd       ? "Archiving: %1"
                       : m_iType == cbExtract   ? "Extracting: %1"
                       : m_iType == cbDelete    ? "Deleting files..."
                       : m_iType == cbGet       ? "Renaming: %1"
                                                : "";
    startAction(fileInZip, externalFile, statusText(format));
}

bool HCZipMainCallback::Callback(ZIP_SIZE_TYPE progress)
{
    return report(progress, true);
}

void HCZipMainCallback::CallbackEnd()
{
    endAction();
}

void HCZipPreserveCallback::Init(const char* fileInZip, const char* externalFile)
{
    // cbDelete serves an add that overwrites entries; cbGet serves a split archive whose kept
    // entries are copied into new volumes.
    const char* format = m_iType == cbDelete ? "Deleting overwritten files..."
                       : m_iType == cbGet    ? "Preserving: %1"
                                             : "";
    startAction(fileInZip, externalFile, statusText(format));
}

bool HCZipPreserveCallback::Callback(ZIP_SIZE_TYPE progress)
{
    return report(progress, true);
}

void HCZipPreserveCallback::CallbackEnd()
{
    endAction();
}

void HCZipRestoreCallback::Init(const char* fileInZip, const char* externalFile)
{
    const char* format = m_iType == cbDelete ? "Deleting renamed files..."
                       : m_iType == cbGet    ? "Restoring: %1"
                                             : "";
    startAction(fileInZip, externalFile, statusText(format));
}

// Putting entries back is the way out of a failed edit: it is never stopped.
bool HCZipRestoreCallback::Callback(ZIP_SIZE_TYPE progress)
{
    return report(progress, false);
}

void HCZipRestoreCallback::CallbackEnd()
{
    endAction();
}
