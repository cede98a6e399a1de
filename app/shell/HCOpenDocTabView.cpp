/*
 * After each paint, posts a notification if a stop was asked for and page 0 is current.
 */
#include "HCOpenDocTabView.h"

#include "NotificationCenter.h"

HCOpenDocTabView::HCOpenDocTabView(QWidget* parent)
    : QStackedWidget(parent)
{
}

void HCOpenDocTabView::paintEvent(QPaintEvent* event)
{
    QStackedWidget::paintEvent(event);
    if (m_stopModal && currentIndex() == 0)
        NotificationCenter::defaultCenter().post(HCOpenDocTabViewRedrawnNotification, this);
}
