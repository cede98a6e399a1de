#pragma once
// A one-line label that shortens a text too long for it in the middle, so
// that both the start and the end of a status line stay readable. Its text
// and tool tip are plain text.

#include <QLabel>

class HCMiddleTruncatingLabel : public QLabel {
    Q_OBJECT
public:
    explicit HCMiddleTruncatingLabel(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_fullText;
};
