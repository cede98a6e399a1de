#pragma once
// The system's named sounds ("VolumeMount", "EmptyTrash") played as the
// freedesktop sound-theme events that mean the same, through
// canberra-gtk-play where it is installed; silent elsewhere.

#include <QString>

namespace SystemSound {

// The freedesktop event for a system sound name; empty for an unknown name.
QString eventForName(const QString& name);

// Starts the sound and returns at once; nothing happens without a player.
void play(const QString& name);

}  // namespace SystemSound
