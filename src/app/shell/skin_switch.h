#pragma once

namespace hdrz {

/// The process-wide skin switch: true while skinned frames and title bars are shown
/// instead of the native window frame. Off when the process starts; the theme manager
/// turns it on for every theme but the system one. GUI thread only.
bool isSkinEnabled();

/// Sets the skin switch (see isSkinEnabled).
void setSkinEnabled(bool enabled);

} // namespace hdrz
