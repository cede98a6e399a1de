#pragma once
// The panel that chooses files to add: files and folders alike may be
// chosen, where a plain file dialog would open a chosen folder instead.

#include <QFileDialog>

class HCOpenPanel : public QFileDialog {
    Q_OBJECT
public:
    HCOpenPanel(QWidget* parent, const QString& message, const QString& prompt, bool canChooseFiles);

    QStringList chosenPaths() const { return m_chosen.isEmpty() ? selectedFiles() : m_chosen; }

public slots:
    void accept() override;

private:
    bool m_canChooseFiles;
    QStringList m_chosen;
};
