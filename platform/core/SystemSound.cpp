/*
 * Turns a system sound name into a freedesktop event and starts a detached player process for it;
 * play() returns early when eventForName() gives nothing.
 */
#include "SystemSound.h"

#include <QProcess>
#include <QStandardPaths>

namespace SystemSound {

QString eventForName(const QString& name)
{
    if (name == QLatin1String("VolumeMount"))
        return QStringLiteral("device-added");
    if (name == QLatin1String("EmptyTrash"))
        return QStringLiteral("trash-empty");
    return {};
}

void play(const QString& name)
{
    const QString event = eventForName(name);
    if (event.isEmpty())
        return;
    // Searched for once per process: a player installed later is found only after a restart.
    static const QString player = QStandardPaths::findExecutable(QStringLiteral("canberra-gtk-play"));
    if (!player.isEmpty())
        QProcess::startDetached(player, {QStringLiteral("-i"), event});
}

}  // namespace SystemSound
