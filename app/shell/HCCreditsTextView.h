#pragma once
// The about box's credits: a text that scrolls by itself, one point every
// 24 ms, and starts again at the top 140 points before its end. The user may
// grab it: while the mouse button is down it stands still, and dragging
// moves it, wrapping past either end. One timer on the main thread drives it.

#include <QTextBrowser>

class Timer;

class HCCreditsTextView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int stepMilliseconds = 24;
    static constexpr double bottomMargin = 140.0;

    explicit HCCreditsTextView(QWidget* parent = nullptr);

    // Loads the "Credits" HTML resource.
    void loadCredits();

    bool doScroll() const { return m_doScroll; }
    void setDoScroll(bool scroll);
    bool isScrollingAllowed() const { return m_isScrollingAllowed; }
    double currentPosition() const { return m_currentPosition; }
    double maximumScrollHeight() const { return m_maximumScrollHeight; }
    bool isTimerActive() const;

    // From the top, until doScroll is cleared.
    void scrollCredits();
    // One step of the scrolling.
    void step();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void computeMaximumScrollHeight();
    void scrollToPosition(double position);

    Timer* m_timer;
    bool m_doScroll = false;
    bool m_isScrollingAllowed = true;
    double m_currentPosition = 0;
    double m_maximumScrollHeight = 0;
    double m_lastDragY = 0;
};
