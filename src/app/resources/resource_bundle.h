#pragma once

#include <QString>

namespace hdrz::resources {

/// Path of the dark grey style sheet in the compiled-in bundle.
inline constexpr char k_dark_grey_style_sheet[] = ":/stylesheet/sources/themes/qss/DarkGrey.qss";

/// Path of the application icon rendered at `size` pixels (16, 32, 48 or 256).
QString applicationIconPath(int size);

/// True once the bundle is registered with Qt's resource system (it registers itself
/// before main runs; linking this library is enough).
bool isBundleRegistered();

} // namespace hdrz::resources
