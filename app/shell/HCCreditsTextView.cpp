/*
 * Shows the credits from an HTML resource and moves them through the vertical scroll bar on timer
 * ticks. setDoScroll(true) has to come before scrollCredits(), which goes to the top and starts
 * the timer; each tick then runs step(). The mouse handlers change the same position that step()
 * advances, so scrolling goes on from where a drag left it. A resize measures the wrapping point
 * again.
 */
#include "HCCreditsTextView.h"

#include "HCShellResources.h"
#include "TimeSource.h"

#include <QFile>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>


HCCreditsTextView::HCCreditsTextView(QWidget* parent) : QTextBrowser(parent), m_timer(new Timer(this))
{
    HCInitShellResources();
    setObjectName(QStringLiteral("creditsTextView"));
    setFrameShape(QFrame::NoFrame);
    // Hidden, the bar still has its range and value, and scrollToPosition() moves the text through
    // them.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenExternalLinks(true);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    viewport()->setCursor(Qt::OpenHandCursor);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, colours.color(QPalette::Window));
    setPalette(colours);
    m_timer->setInterval(stepMilliseconds);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &Timer::timeout, this, &HCCreditsTextView::step);
    loadCredits();
}

void HCCreditsTextView::loadCredits()
{
    QFile credits(QStringLiteral(":/credits/Credits.html"));
    if (credits.open(QIODevice::ReadOnly))
        setHtml(QString::fromUtf8(credits.readAll()));
    computeMaximumScrollHeight();
}

void HCCreditsTextView::setDoScroll(bool scroll)
{
    m_doScroll = scroll;
    if (!scroll)
        m_timer->stop();
}

bool HCCreditsTextView::isTimerActive() const
{
    return m_timer->isActive();
}

void HCCreditsTextView::computeMaximumScrollHeight()
{
    // The height depends on where lines break, so the width is set first. A text 900 high in a
    // viewport of 300 gives 900 - 300 - 140 = 460. A short text gives a negative limit, and step()
    // then stays at 0.
    document()->setTextWidth(viewport()->width());
    m_maximumScrollHeight = document()->size().height() - viewport()->height() - bottomMargin;
}

void HCCreditsTextView::scrollToPosition(double position)
{
    verticalScrollBar()->setValue(int(position));
}

void HCCreditsTextView::scrollCredits()
{
    m_currentPosition = 0;
    scrollToPosition(0);
    // One timer only: showing again restarts it, never adds another.
    if (m_doScroll)
        m_timer->start();
}

void HCCreditsTextView::step()
{
    if (!m_doScroll) {
        m_timer->stop();
        return;
    }
    // The timer keeps running while the text is held, so releasing the button needs no restart.
    if (!m_isScrollingAllowed)
        return;
    scrollToPosition(m_currentPosition);
    const double next = m_currentPosition + 1.0;
    // With a limit of 460, position 460 is still shown; the next would be 461, so the following
    // tick shows 0.
    m_currentPosition = next > m_maximumScrollHeight ? 0.0 : next;
}

void HCCreditsTextView::mousePressEvent(QMouseEvent* event)
{
    m_isScrollingAllowed = false;
    // Each move is measured from the last pointer height, so the first one needs this start.
    m_lastDragY = event->position().y();
    viewport()->setCursor(Qt::ClosedHandCursor);
    event->accept();
}

void HCCreditsTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QTextBrowser::mouseMoveEvent(event);
    // Dragging up moves the text up, past either end to the other.
    const double deltaY = event->position().y() - m_lastDragY;
    m_lastDragY = event->position().y();
    // From position 50, a pointer going from 100 to 90 gives 50 + 10 = 60. With a limit of 460,
    // 465 becomes 0 and -2 becomes 460.
    double position = m_currentPosition - deltaY;
    if (position > m_maximumScrollHeight)
        position = 0;
    if (position < 0)
        position = m_maximumScrollHeight;
    m_currentPosition = position;
    scrollToPosition(position);
    event->accept();
}

void HCCreditsTextView::mouseReleaseEvent(QMouseEvent* event)
{
    m_isScrollingAllowed = true;
    viewport()->setCursor(Qt::OpenHandCursor);
    QTextBrowser::mouseReleaseEvent(event);
}

void HCCreditsTextView::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // The wrapping point depends on both sides of the viewport, so the old one no longer fits.
    computeMaximumScrollHeight();
}
