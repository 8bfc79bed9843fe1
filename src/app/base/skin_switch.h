#pragma once

#include <QObject>

namespace hdrz {

/// The process-wide skin switch: true while skinned frames and title bars are shown
/// instead of the native window frame. Off when the process starts; the theme manager
/// turns it on for every theme but the system one. GUI thread only.
bool isSkinEnabled();

/// Sets the skin switch (see isSkinEnabled); frames hear of a change at once.
void setSkinEnabled(bool enabled);

/// Announces changes of the skin switch.
class SkinNotifier : public QObject {
    Q_OBJECT
signals:
    /// The switch changed to `enabled`.
    void signalSkinChanged(bool enabled);
};

/// The process-wide notifier; lives until the process ends.
SkinNotifier* skinNotifier();

} // namespace hdrz
