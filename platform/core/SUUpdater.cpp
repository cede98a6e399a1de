/*
 * Runs a timer whose ticks, like a direct check, only store the current time in the preferences.
 * What it stores goes through writeKey, which also announces the key.
 */
#include "SUUpdater.h"

#include "NotificationCenter.h"

#include <algorithm>

SUUpdater::SUUpdater(UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    connect(&m_timer, &QTimer::timeout, this, [this] { checkForUpdates(nullptr); });
}

QString SUUpdater::updateSourceDescription()
{
    return tr("No update source is configured: Halcyon looks for no updates on the network. Its updates come "
              "with your system's packages. A check only notes its time.");
}

void SUUpdater::start()
{
    m_defaults.synchronize();
    if (m_defaults.boolForKey(SUCheckAtStartupKey))
        checkForUpdates(this);
    if (m_defaults.boolForKey(SUCheckUpdatesPeriodicallyKey)) {
        const qint64 seconds = m_defaults.integerForKey(SUScheduledCheckIntervalKey);
        // The first scheduled check comes a full interval after this call; the time of the last
        // one is not consulted.
        scheduleCheckWithInterval(seconds > 0 ? double(seconds) : 86400.0);
    }
}

void SUUpdater::checkForUpdates(QObject*)
{
    writeKey(SULastCheckTimeKey, QDateTime::currentDateTimeUtc());
}

void SUUpdater::scheduleCheckWithInterval(double seconds)
{
    // A negative interval counts as 0, which leaves the timer stopped.
    m_interval = seconds > 0 ? seconds : 0;
    m_timer.stop();
    if (m_interval > 0) {
        // QTimer counts in int milliseconds; a month fits, longer waits are capped.
        const double ms = std::min(m_interval * 1000.0, 2147483647.0);
        m_timer.start(int(ms));
    }
}

void SUUpdater::writeKey(const QString& key, const QVariant& value)
{
    m_defaults.setObject(value, key);
    if (!m_delegate || m_delegate->updaterShouldSynchronizePreferences(this))
        m_defaults.synchronize();
    // Posted last, so observers that read the key find the new value. The delegate can hold back
    // the synchronizing, but not this notice.
    NotificationCenter::defaultCenter().post(SUPrefsKeyChangedNotification, this, {{"key", key}});
}
