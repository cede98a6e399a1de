/*
 * Lets the user pick existing files and folders together, or folders alone, and closes with the
 * picked paths instead of entering a folder.
 */
#include "HCOpenPanel.h"

#include <QFileInfo>

HCOpenPanel::HCOpenPanel(QWidget* parent, const QString& message, const QString& prompt, bool canChooseFiles)
    : QFileDialog(parent, message)
    , m_canChooseFiles(canChooseFiles)
{
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    if (!canChooseFiles)
        setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    setLabelText(QFileDialog::Accept, prompt);
    setWindowModality(Qt::WindowModal);
}

void HCOpenPanel::accept()
{
    // Paths left from an earlier attempt are dropped. With no usable path, the base class deals
    // with the input and may keep the panel open.
    m_chosen.clear();
    for (const QString& path : selectedFiles())
        if (QFileInfo::exists(path) && (m_canChooseFiles || QFileInfo(path).isDir()))
            m_chosen << path;
    // A chosen folder is taken as it is, not opened.
    if (m_chosen.isEmpty())
        QFileDialog::accept();
    else
        QDialog::accept();
}
