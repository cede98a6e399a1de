#include "HCMiddleTruncatingLabel.h"

#include <QResizeEvent>

void HCMiddleTruncatingLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setToolTip(text);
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
