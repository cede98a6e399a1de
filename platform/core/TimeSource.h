#pragma once
// The clock and the timers that the application's delays run on: the steady
// clock and Qt's timers, unless a test installs a clock of its own that it
// moves by hand, so that what a delay decides never depends on how busy the
// machine is. Timers run on the main thread; now() may be read from any.

#include <QObject>
#include <QTimer>

#include <functional>

class Timer;

class TimeSource {
public:
    virtual ~TimeSource();
    // Milliseconds on a clock that never goes back.
    virtual qint64 now() const = 0;

    // The installed source's now(), else the steady clock's.
    static qint64 milliseconds();
    // The source that timers started from then on run on; nullptr puts the
    // steady clock and Qt's timers back.
    static void install(TimeSource* source);
    static TimeSource* installed();

protected:
    friend class Timer;
    // A timer due at `due` on this clock; it was not armed here before.
    virtual void arm(Timer* timer, qint64 due) = 0;
    virtual void disarm(Timer* timer) = 0;
    // Lets a source fire a timer that has fallen due.
    static void fire(Timer* timer);
    // Lets a source that goes away leave its timers stopped.
    static void forget(Timer* timer);
};

// QTimer's calls for the delays the user sees, on the installed time source.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);
    ~Timer() override;

    void setSingleShot(bool singleShot);
    bool isSingleShot() const { return m_singleShot; }
    void setInterval(int milliseconds) { m_interval = milliseconds; }
    int interval() const { return m_interval; }
    void setTimerType(Qt::TimerType type) { m_qtTimer.setTimerType(type); }
    bool isActive() const { return m_source ? true : m_qtTimer.isActive(); }

    void start(int milliseconds);
    void start() { start(m_interval); }
    void stop();

    // As QTimer::singleShot: the call is dropped when the context goes first.
    static void singleShot(int milliseconds, QObject* context, std::function<void()> call);

signals:
    void timeout();

private:
    friend class TimeSource;
    void fire();

    QTimer m_qtTimer;
    TimeSource* m_source = nullptr;  // armed on an installed source
    int m_interval = 0;
    bool m_singleShot = false;
};
