// The document's operation parameters, the first save of a new archive,
// single-file compression and closing.
#include "HCDocument.h"

#include "HCDiskModel.h"
#include "HCTreeModel.h"
#include "NotificationCenter.h"
#include "WindowController.h"

#include <QEventLoop>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

QVariantMap HCDocument::fileParameters() const
{
    QMutexLocker lock(&m_parametersMutex);
    return m_fileParameters;
}

void HCDocument::setFileParameters(const QVariantMap& parameters)
{
    QMutexLocker lock(&m_parametersMutex);
    m_fileParameters = parameters;
}

QVariantMap HCDocument::archiveParameters() const
{
    QMutexLocker lock(&m_parametersMutex);
    return m_archiveParameters;
}

void HCDocument::setArchiveParameters(const QVariantMap& parameters)
{
    QMutexLocker lock(&m_parametersMutex);
    m_archiveParameters = parameters;
}

namespace {
// Copies through a temporary file beside the target, so that a failed copy
// leaves whatever stood at the target untouched.
bool copyFile(const QString& source, const QString& target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[1 << 16];
    for (;;) {
        const qint64 count = in.read(buffer, sizeof buffer);
        if (count < 0) {
            out.cancelWriting();
            return false;
        }
        if (count == 0)
            break;
        if (out.write(buffer, count) != count) {
            out.cancelWriting();
            return false;
        }
    }
    return out.commit();
}
}  // namespace

bool HCDocument::writeToFile(const QString& path, const QString& type)
{
    if (!fileName().isEmpty())
        return copyFile(fileName(), path);
    if (!m_treeModel && !m_diskModel && !makeModels(type, true))
        return false;
    if (!m_diskModel)
        return false;
    const QList<WindowController*> controllers = windowControllers();
    if (auto* provider = controllers.isEmpty() ? nullptr : dynamic_cast<HCSaveAccessoryProvider*>(controllers.first()))
        setArchiveParameters(provider->newArchiveParameters());
    NotificationCenter::defaultCenter().post(HCDocumentFileWrittenNotification, this);
    m_diskModel->setStatusInfo(
        HCDiskModel::countLine(m_diskModel->numberOfFiles(), m_diskModel->numberOfFolders()));
    // The kind decides what an empty archive looks like.
    m_diskModel->setKind(type);
    return m_diskModel->createNewArchive(path);
}

bool HCDocument::prepareSavePanel(QFileDialog* panel)
{
    if (!panel)
        return false;
    const QList<WindowController*> controllers = windowControllers();
    auto* provider = controllers.isEmpty() ? nullptr : dynamic_cast<HCSaveAccessoryProvider*>(controllers.first());
    QWidget* accessory = provider ? provider->saveAccessoryView() : nullptr;
    // Only a dialog drawn by Qt can take an accessory.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    if (QLayout* layout = panel->layout()) {
        if (accessory && fileName().isEmpty()) {
            if (layout->indexOf(accessory) < 0)
                layout->addWidget(accessory);
            accessory->show();
        } else if (accessory && layout->indexOf(accessory) >= 0) {
            layout->removeWidget(accessory);
            accessory->hide();
        }
    }
    if (provider)
        if (auto* buttons = panel->findChild<QDialogButtonBox*>())
            if (QPushButton* ok = buttons->button(QDialogButtonBox::Save) ? buttons->button(QDialogButtonBox::Save)
                                                                        : buttons->button(QDialogButtonBox::Open))
                provider->setSavePanelOkButton(ok);
    return true;
}

void HCDocument::compressFiles(const QStringList& files, const QString& type, const QString& destination)
{
    setFileType(type);
    // A windowless document: only the disk model works here.
    m_diskModel = makeDiskModel(HCTarArchiveType);
    if (!m_diskModel)
        return;
    m_diskModel->setKind(type);
    m_diskModel->compressFiles(files, destination);
}

void HCDocument::waitUntilProcessingStops()
{
    // Workers send their last calls to the main thread: keep handling them
    // (and redrawing), but take no user input until the work has stopped.
    while (m_treeModel && m_treeModel->isProcessingDocument()) {
        QEventLoop round;
        QTimer::singleShot(20, &round, &QEventLoop::quit);
        round.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

void HCDocument::close()
{
    // Once: a second close would close the disk model again, and a disk
    // image would be rebuilt from the copy the first close removed.
    if (m_isClosing.exchange(true))
        return;
    waitUntilProcessingStops();
    if (m_diskModel)
        m_diskModel->close();
    closeOpenWindow();
    Document::close();
}
