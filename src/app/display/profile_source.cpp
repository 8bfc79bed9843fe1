/*
 * Forwards the profile queries to ImageConverter, letting an installed hook replace the file
 * dialog.
 */
#include "preferences/profile_source.h"

#include "display/image_converter.h"

namespace profile_source {

namespace {

std::function<QString(QWidget*)>& browseHook()
{
    static std::function<QString(QWidget*)> hook;
    return hook;
}

} // namespace

QString systemProfilePath()
{
    return ImageConverter::getSystemProfilePath();
}

QString browseProfile(QWidget* parent)
{
    if (browseHook())
        return browseHook()(parent);
    return ImageConverter::browseProfile(parent);
}

void setBrowseHook(std::function<QString(QWidget*)> hook)
{
    // An empty function brings the real dialog back, because browseProfile tests the hook before
    // calling it.
    browseHook() = std::move(hook);
}

} // namespace profile_source
