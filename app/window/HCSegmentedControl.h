#pragma once
// The archive window's toolbar control: a row of image segments of fixed
// width that never takes keyboard focus. Select-one controls keep one segment
// selected; momentary ones only report the segment clicked. The "tag"
// property is the tag of the selected (or just clicked) segment, so the
// control can be the sender of a command like a menu item.

#include "HCSegmentedCell.h"

#include <QHash>
#include <QIcon>
#include <QWidget>

#include <memory>

class QToolButton;

class HCSegmentedControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int tag READ tag)
public:
    enum TrackingMode { SelectOne = 0, SelectAny = 1, Momentary = 2 };

    explicit HCSegmentedControl(const QSize& frame, QWidget* parent = nullptr);
    ~HCSegmentedControl() override;

    HCSegmentedCell* cell() const { return m_cell.get(); }

    int segmentCount() const { return int(m_segments.size()); }
    void setSegmentCount(int count);
    void setWidth(int width, int segment);
    void setImage(const QIcon& image, int segment);
    // An image of one colour that only its shape tells: drawn in the text
    // colour of the control's palette, so it shows on light and dark toolbars.
    void setTemplateImage(const QIcon& image, int segment);
    bool isTemplateImage(int segment) const { return m_templates.contains(segment); }
    void setToolTip(const QString& text, int segment);
    void setTag(int tag, int segment) { m_cell->setTag(tag, segment); }
    int tagForSegment(int segment) const { return m_cell->tagForSegment(segment); }
    int tag() const { return m_cell->tagForSegment(m_selected); }

    void setEnabled(bool enabled, int segment);
    bool isEnabledForSegment(int segment) const;
    void setSelectedSegment(int segment);
    int selectedSegment() const { return m_selected; }
    bool isSelectedForSegment(int segment) const;
    void setTrackingMode(TrackingMode mode) { m_trackingMode = mode; }
    TrackingMode trackingMode() const { return m_trackingMode; }

    bool canBecomeKeyView() const { return false; }
    QToolButton* segmentButton(int segment) const { return m_segments.value(segment); }
    // Clicks a segment as the mouse does (disabled segments do nothing).
    void performClick(int segment);

public slots:
    // Asked by the toolbar when its size mode changes; the cell declines.
    void setControlSize(int size);

signals:
    void action(HCSegmentedControl* sender);

protected:
    void changeEvent(QEvent* event) override;

private:
    void segmentClicked(int segment);
    void tintTemplateImages();

    std::unique_ptr<HCSegmentedCell> m_cell;
    QList<QToolButton*> m_segments;
    QHash<int, QIcon> m_templates;
    QSize m_frame;
    int m_selected = -1;
    TrackingMode m_trackingMode = SelectOne;
};
