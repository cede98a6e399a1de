#pragma once
// The update checker. Halcyon comes from the distribution's packages, so the
// checker has no update source and looks for nothing on the network: it
// keeps its settings in the preference domain, honours them (a check at
// start, checks on schedule), notes the time of each check and announces the
// keys it writes, so the preferences windows behave as they would with a
// real one, and says so in words.

#include "UserDefaults.h"

#include <QObject>
#include <QTimer>

inline const QString SUCheckAtStartupKey = QStringLiteral("SUCheckAtStartup");
inline const QString SULastCheckTimeKey = QStringLiteral("SULastCheckTime");
inline const QString SUCheckUpdatesPeriodicallyKey = QStringLiteral("SUCheckUpdatesPeriodically");
inline const QString SUScheduledCheckIntervalKey = QStringLiteral("SUScheduledCheckInterval");
// Posted on the local centre with the user-info entry "key" after the checker
// wrote one of its keys.
inline const QString SUPrefsKeyChangedNotification = QStringLiteral("SUPrefsKeyChangedNotification");

class SUUpdater : public QObject {
    Q_OBJECT
public:
    class Delegate {
    public:
        virtual ~Delegate() = default;
        // Asked before the checker synchronises the preference domain.
        virtual bool updaterShouldSynchronizePreferences(SUUpdater* updater) = 0;
    };

    explicit SUUpdater(UserDefaults& defaults = UserDefaults::standardUserDefaults(), QObject* parent = nullptr);

    void setDelegate(Delegate* delegate) { m_delegate = delegate; }
    Delegate* delegate() const { return m_delegate; }

    // What the user is told of where updates come from.
    static QString updateSourceDescription();

    // At launch: a check when "SUCheckAtStartup" asks for one, and scheduled
    // checks when "SUCheckUpdatesPeriodically" is on, every
    // "SUScheduledCheckInterval" seconds (a day when none is stored).
    void start();
    // Checks now: records the time of the check.
    void checkForUpdates(QObject* sender);
    // Checks every `seconds` from now on; 0 stops scheduled checks.
    void scheduleCheckWithInterval(double seconds);
    double scheduledInterval() const { return m_interval; }

private:
    void writeKey(const QString& key, const QVariant& value);

    UserDefaults& m_defaults;
    Delegate* m_delegate = nullptr;
    QTimer m_timer;
    double m_interval = 0;
};
