/*
 * Adds a required extension and an outside validator to Qt's own save dialog. Changes of name,
 * selection or folder queue a check that can disable the confirming button, and accept() runs the
 * validator once more.
 */
#include "SavePanel.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

SavePanel::SavePanel(QWidget* parent, const QString& title)
    : QFileDialog(parent, title)
{
    // This comes first, since the fields and buttons looked up later are child widgets that a
    // native dialog would not have.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // The dialog enables its button again as the name or the folder changes.
    for (QLineEdit* field : findChildren<QLineEdit*>())
        connect(field, &QLineEdit::textChanged, this, &SavePanel::revalidateSoon);
    connect(this, &QFileDialog::currentChanged, this, &SavePanel::revalidateSoon);
    connect(this, &QFileDialog::directoryEntered, this, &SavePanel::revalidateSoon);
}

QPushButton* SavePanel::okButton() const
{
    auto* buttons = findChild<QDialogButtonBox*>();
    if (!buttons)
        return nullptr;
    return buttons->button(QDialogButtonBox::Save) ? buttons->button(QDialogButtonBox::Save)
                                                   : buttons->button(QDialogButtonBox::Open);
}

void SavePanel::setRequiredFileType(const QString& extension)
{
    m_requiredFileType = extension;
    setDefaultSuffix(extension);
    setNameFilter(extension.isEmpty() ? QString() : QStringLiteral("*.%1").arg(extension));
    // The name typed so far keeps its stem and takes the new extension.
    if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        const QString name = field->text();
        if (!name.isEmpty() && !extension.isEmpty()) {
            // With the extension "dmg", both "disk.zip" and "disk" become "disk.dmg".
            const QString stem = QFileInfo(name).suffix().isEmpty() ? name : QFileInfo(name).completeBaseName();
            field->setText(stem + u'.' + extension);
        }
    }
    revalidateSoon();
}

void SavePanel::setOkButtonValidator(std::function<bool()> validator)
{
    m_validator = std::move(validator);
    revalidateSoon();
}

void SavePanel::revalidateSoon()
{
    // The zero timer fires after the dialog has handled the same change, so the dialog's own
    // enabling does not undo the result. The callback can disable the button but not enable it.
    QTimer::singleShot(0, this, [this] {
        if (m_validator && !m_validator())
            if (QPushButton* ok = okButton())
                ok->setEnabled(false);
    });
}

void SavePanel::accept()
{
    // Accepting need not come from the button, and a queued check may still be waiting.
    if (m_validator && !m_validator())
        return;
    QFileDialog::accept();
}
