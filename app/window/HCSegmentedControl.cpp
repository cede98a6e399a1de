/*
 * Builds a row of tool buttons, one for each segment, and keeps the selection, the tags and the
 * tintable images in step with it. A segment's index is its position in the button list, and the
 * same number keys its tag and its template image. Setters look the button up by that index and do
 * nothing when there is none, so setSegmentCount has to come first. A click goes through
 * segmentClicked, which updates the selection and then emits action; the receiver reads the tag
 * from there. With no selection the index is -1 and the tag 0.
 */
#include "HCSegmentedControl.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

namespace {
constexpr int kRegularIconSide = 18;

// Every size of the image, its shape filled with the colour.
void addTinted(QIcon& tinted, const QIcon& image, const QColor& colour, QIcon::Mode mode)
{
    // An icon that reports no sizes adds nothing.
    for (const QSize& size : image.availableSizes()) {
        QImage shape = image.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&shape);
        // SourceIn keeps the alpha of the shape and replaces its colour, so a fully opaque image
        // would become a plain rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(shape.rect(), colour);
        painter.end();
        tinted.addPixmap(QPixmap::fromImage(shape), mode);
    }
}
}  // namespace

HCSegmentedControl::HCSegmentedControl(const QSize& frame, QWidget* parent)
    : QWidget(parent), m_cell(std::make_unique<HCSegmentedCell>()), m_frame(frame)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(frame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The two stretches centre the segments, which are inserted between them.
    layout->addStretch();
    layout->addStretch();
}

HCSegmentedControl::~HCSegmentedControl() = default;

void HCSegmentedControl::setSegmentCount(int count)
{
    auto* row = static_cast<QHBoxLayout*>(layout());
    // Segments go from the end only, so the index each remaining button captured for its click
    // stays right. Deleting the button also takes it out of the layout.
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
        // Lands just before the closing stretch: with only the two stretches the count is 2 and
        // the first button goes to 1, the next to 2.
        row->insertWidget(row->count() - 1, button);
        m_segments.append(button);
    }
    // Tags of the remaining segments are kept; new ones start at 0.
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
    // Otherwise the next palette change would put the tinted template back over this image.
    m_templates.remove(segment);
    if (QToolButton* button = m_segments.value(segment))
        button->setIcon(image);
}

void HCSegmentedControl::setTemplateImage(const QIcon& image, int segment)
{
    if (!m_segments.value(segment))
        return;
    m_templates.insert(segment, image);
    tintTemplateImages();
}

void HCSegmentedControl::tintTemplateImages()
{
    for (auto it = m_templates.cbegin(); it != m_templates.cend(); ++it) {
        QToolButton* button = m_segments.value(it.key());
        // Shrinking the row leaves the templates of removed segments in the hash, so a key may
        // have no button.
        if (!button)
            continue;
        // The control's own palette: a new one reaches it before its buttons.
        const QPalette& colours = palette();
        // Built afresh from the stored original each time, so tints never pile up. Disabled gets
        // its own pixmaps in the palette's disabled text colour.
        QIcon tinted;
        addTinted(tinted, it.value(), colours.color(QPalette::Active, QPalette::ButtonText), QIcon::Normal);
        addTinted(tinted, it.value(), colours.color(QPalette::Disabled, QPalette::ButtonText), QIcon::Disabled);
        button->setIcon(tinted);
    }
}

void HCSegmentedControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A new palette (the desktop turned dark) repaints the shapes in it.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        tintTemplateImages();
}

void HCSegmentedControl::setToolTip(const QString& text, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setToolTip(text);
}

// This overload hides QWidget's setEnabled(bool); enabling the whole control takes a call through
// QWidget.
void HCSegmentedControl::setEnabled(bool enabled, int segment)
{
    if (QToolButton* button = m_segments.value(segment))
        button->setEnabled(enabled);
}

bool HCSegmentedControl::isEnabledForSegment(int segment) const
{
    const QToolButton* button = m_segments.value(segment);
    // Also false while the whole control is disabled, because Qt disables the children with it.
    return button && button->isEnabled();
}

void HCSegmentedControl::setSelectedSegment(int segment)
{
    // An index outside the row clears the selection. Setting it from code emits no action, since
    // setChecked does not raise clicked.
    m_selected = segment >= 0 && segment < m_segments.size() ? segment : -1;
    if (m_trackingMode == Momentary)
        return;
    for (int i = 0; i < m_segments.size(); ++i) {
        // Buttons start out not checkable, so until the first call here isSelectedForSegment
        // answers false for them.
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
        // A click on the segment already selected has just unchecked its button; this checks it
        // again and unchecks the others.
        setSelectedSegment(segment);
    }
    // Sent after the selection is stored, so tag() already gives the clicked segment's tag, in
    // momentary mode too.
    emit action(this);
}
