#include "HCSegmentedControl.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace {
constexpr int kRegularIconSide = 18;
}

HCSegmentedControl::HCSegmentedControl(const QSize& frame, QWidget* parent)
    : QWidget(parent), m_cell(std::make_unique<HCSegmentedCell>()), m_frame(frame)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(frame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch();
    layout->addStretch();
}

HCSegmentedControl::~HCSegmentedControl() = default;

void HCSegmentedControl::setSegmentCount(int count)
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (m_segments.size() > count)
        delete m_segments.takeLast();
    while (m_segments.size() < count) {
        auto* button = new QToolButton(this);
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(false);
        button->setIconSize(QSize(kRegularIconSide, kRegularIconSide));
        button->setFixedHeight(m_frame.height());
        button->setFixedWidth(24);
        const int segment = int(m_segments.size());
        connect(button, &QToolButton::clicked, this, [this, segment] { segmentClicked(segment); });
        row->insertWidget(row->count() - 1, button);
        m_segments.append(button);
    }
    m_cell->setSegmentCount(count);
    if (m_selected >= count)
        m_selected = -1;
}

void HCSegmentedControl::setWidth(int width, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setFixedWidth(width);
}

void HCSegmentedControl::setImage(const QIcon& image, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setIcon(image);
}

void HCSegmentedControl::setToolTip(const QString& text, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setToolTip(text);
}

void HCSegmentedControl::setEnabled(bool enabled, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setEnabled(enabled);
}

bool HCSegmentedControl::isEnabledForSegment(int segment) const
{
    const QToolButton* button = m_segments.value(segment);
    return button && button->isEnabled();
}

void HCSegmentedControl::setSelectedSegment(int segment)
{
    m_selected = segment >= 0 && segment < m_segments.size() ? segment : -1;
    if (m_trackingMode == Momentary)
        return;
    for (int i = 0; i < m_segments.size(); ++i) {
        m_segments[i]->setCheckable(true);
        m_segments[i]->setChecked(i == m_selected);
    }
}

bool HCSegmentedControl::isSelectedForSegment(int segment) const
{
    const QToolButton* button = m_segments.value(segment);
    return button && button->isCheckable() && button->isChecked();
}

void HCSegmentedControl::performClick(int segment)
{
    if (QToolButton* button = m_segments.value(segment); button && button->isEnabled())
        button->click();
}

void HCSegmentedControl::setControlSize(int size)
{
    m_cell->setControlSize(HCSegmentedCell::ControlSize(size));
    // Whatever the cell keeps is what the control shows.
    const int side = m_cell->controlSize() == HCSegmentedCell::RegularControlSize ? kRegularIconSide : 14;
    for (QToolButton* button : m_segments)
        button->setIconSize(QSize(side, side));
}

void HCSegmentedControl::segmentClicked(int segment)
{
    if (m_trackingMode == Momentary) {
        m_selected = segment;
    } else {
        setSelectedSegment(segment);
    }
    emit action(this);
}
