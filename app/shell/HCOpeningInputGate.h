#pragma once
// While an archive's opening window is up, the listing holds the main thread
// and serves events only now and then: the windows that were open before it
// take no clicks, keys, drags or shortcuts, as behind a modal window. Unlike
// a modal window it lets their close requests through, so that closing
// another archive's window is not lost while this one opens. Windows that
// appear meanwhile (the questions such a close asks) work as usual.

#include <QObject>
#include <QPointer>
#include <QSet>

class QWidget;

class HCOpeningInputGate : public QObject {
    Q_OBJECT
public:
    // Gates every window open now but `opening`; removed with the object.
    explicit HCOpeningInputGate(QWidget* opening);
    ~HCOpeningInputGate() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The opening window that has the focus, if one has: it stands for a
    // modal question (a quit from it answers it first).
    static QWidget* activeOpeningWindow();

private:
    // The window that an event for this object would act in, if any.
    static QWidget* windowOf(QObject* object);
    bool isGated(QObject* object) const;
    void bringOpeningForward() const;

    QPointer<QWidget> m_opening;
    QSet<const QWidget*> m_gated;
};
