#include "HCMiddleTruncatingLabel.h"

#include "PlainText.h"

#include <QResizeEvent>

HCMiddleTruncatingLabel::HCMiddleTruncatingLabel(QWidget* parent)
    : QLabel(parent)
{
    // A status line may name an entry of the archive: shown as it is.
    setTextFormat(Qt::PlainText);
}

void HCMiddleTruncatingLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(PlainText::toolTip(text));
    elide();
}

void HCMiddleTruncatingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void HCMiddleTruncatingLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, contentsRect().width()));
}
