#pragma once
// The small progress panel of single-file compression and decompression: the
// file at hand (shortened in the middle), a bar and a Cancel button that
// never takes focus. Compression shows how far the run is; decompression a
// busy bar. It cannot be closed by the user: the job closes it.

#include "HCSingleFileProgress.h"

#include <QDialog>

class HCButton;
class HCMiddleTruncatingLabel;
class QProgressBar;

class HCSingleFilePanel : public QDialog, public HCSingleFileProgress {
    Q_OBJECT
public:
    explicit HCSingleFilePanel(bool determinate, QWidget* parent = nullptr);
    // Hands the panel to the models' single-file jobs; once is enough.
    static void registerWithModels();

    void setText(const QString& text) override;
    QString text() const override;
    void setProgress(double percent) override;
    QObject* object() override { return this; }
    QProgressBar* progressIndicator() const { return m_bar; }
    HCButton* cancelButton() const { return m_cancel; }
    // Closes the panel for good (the user cannot).
    void finish() override;

signals:
    void cancelRequested();

protected:
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    HCMiddleTruncatingLabel* m_label;
    QProgressBar* m_bar;
    HCButton* m_cancel;
    bool m_closing = false;
};
