#include "preferences/profile_source.h"

#include <QFileDialog>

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
    // PROVISIONAL until the display converter lands: switch to ImageConverter::getSystemProfilePath().
    return QString();
}

QString browseProfile(QWidget* parent)
{
    if (browseHook())
        return browseHook()(parent);
    // PROVISIONAL until the display converter lands: switch to ImageConverter::browseProfile(parent).
    return QFileDialog::getOpenFileName(parent, QFileDialog::tr("Open ICC profile"), QString(),
        QFileDialog::tr("ICC profiles (*.icc *.icm);;All Files (*.*)"));
}

void setBrowseHook(std::function<QString(QWidget*)> hook)
{
    browseHook() = std::move(hook);
}

} // namespace profile_source
