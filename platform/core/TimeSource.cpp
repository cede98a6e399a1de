/*
 * Runs each Timer either on the installed TimeSource or on its own QTimer. start() makes that
 * choice and keeps it in m_source until the timer is stopped, fires as a single shot or is
 * forgotten. An installed source is armed with a due time and calls fire() when that comes, which
 * emits timeout() as the QTimer path does.
 */
#include "TimeSource.h"

#include <atomic>
#include <chrono>

namespace {
std::atomic<TimeSource*> g_installed{nullptr};
}  // namespace

TimeSource::~TimeSource() = default;

qint64 TimeSource::milliseconds()
{
    if (const TimeSource* source = g_installed.load())
        return source->now();
    using namespace std::chrono;
    return duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void TimeSource::install(TimeSource* source)
{
    g_installed = source;
}

TimeSource* TimeSource::installed()
{
    return g_installed.load();
}

void TimeSource::fire(Timer* timer)
{
    timer->fire();
}

void TimeSource::forget(Timer* timer)
{
    timer->m_source = nullptr;
}

Timer::Timer(QObject* parent)
    : QObject(parent)
{
    connect(&m_qtTimer, &QTimer::timeout, this, &Timer::timeout);
}

Timer::~Timer()
{
    stop();
}

void Timer::setSingleShot(bool singleShot)
{
    m_singleShot = singleShot;
    m_qtTimer.setSingleShot(singleShot);
}

void Timer::start(int milliseconds)
{
    stop();
    m_interval = milliseconds;
    if (TimeSource* source = TimeSource::installed()) {
        m_source = source;
        source->arm(this, source->now() + milliseconds);
        return;
    }
    m_qtTimer.start(milliseconds);
}

void Timer::stop()
{
    m_qtTimer.stop();
    if (TimeSource* source = m_source) {
        // Cleared before disarm(), so isActive() already answers false while the source handles
        // the call.
        m_source = nullptr;
        source->disarm(this);
    }
}

void Timer::fire()
{
    TimeSource* source = m_source;
    if (!source)
        return;
    // Settled before timeout() is emitted, so a slot that calls start() or stop() has the last
    // word.
    if (m_singleShot)
        m_source = nullptr;
    else
        source->arm(this, source->now() + m_interval);
    emit timeout();
}

void Timer::singleShot(int milliseconds, QObject* context, std::function<void()> call)
{
    if (!TimeSource::installed()) {
        QTimer::singleShot(milliseconds, context, std::move(call));
        return;
    }
    auto* timer = new Timer(context);
    timer->setSingleShot(true);
    connect(timer, &Timer::timeout, context, [timer, call = std::move(call)] {
        // Scheduled before the call, which may delete the context and with it this timer, its
        // child.
        timer->deleteLater();
        call();
    });
    timer->start(milliseconds);
}
