#pragma once
// The state of a segmented control that is not its look: the tag of each
// segment and the control size. The toolbar's controls always keep the
// regular size, whatever size the toolbar asks for.

#include <QList>

class HCSegmentedCell {
public:
    enum ControlSize { RegularControlSize = 0, SmallControlSize = 1, MiniControlSize = 2 };

    void setSegmentCount(int count) { m_tags.resize(count); }
    int tagForSegment(int segment) const { return m_tags.value(segment); }
    void setTag(int tag, int segment)
    {
        if (segment >= 0 && segment < m_tags.size())
            m_tags[segment] = tag;
    }

    ControlSize controlSize() const { return m_controlSize; }
    // Ignores the request: the regular size stays.
    void setControlSize(ControlSize) { m_controlSize = RegularControlSize; }

private:
    QList<int> m_tags;
    ControlSize m_controlSize = RegularControlSize;
};
