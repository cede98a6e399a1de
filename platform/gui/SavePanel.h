#pragma once
// The panel that names a new file: a file dialog drawn by Qt, so that an
// accessory view can sit in it, with a required extension. Its confirming
// button belongs to whoever checks the accessory: while that disables it,
// the panel does not accept, whatever the dialog itself would allow.

#include <QFileDialog>
#include <QPointer>

class QPushButton;

class SavePanel : public QFileDialog {
    Q_OBJECT
public:
    explicit SavePanel(QWidget* parent = nullptr, const QString& title = QString());

    // The extension every saved name ends with; the typed name follows it.
    void setRequiredFileType(const QString& extension);
    QString requiredFileType() const { return m_requiredFileType; }
    QPushButton* okButton() const;
    // Run whenever the dialog may have re-enabled its button on its own.
    void setOkButtonValidator(std::function<bool()> validator);

public slots:
    void accept() override;

private:
    void revalidateSoon();

    QString m_requiredFileType;
    std::function<bool()> m_validator;
};
