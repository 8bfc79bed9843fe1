/*
 * Builds icon resource paths and detects the bundle by probing for its dark grey style sheet.
 */
#include "resources/resource_bundle.h"

#include <QFile>

namespace hdrz::resources {

QString applicationIconPath(int size)
{
    return QStringLiteral(":/icons/sources/themes/hdrzentor-%1.png").arg(size);
}

bool isBundleRegistered()
{
    return QFile::exists(QString::fromLatin1(k_dark_grey_style_sheet));
}

} // namespace hdrz::resources
