#include "base/app_services.h"

#include <QObject>

namespace {

QObject* g_application = nullptr;

} // namespace

AppServices* AppServices::instance()
{
    // Asked of the object's dynamic type each time, so a manager whose own part is already
    // destroyed no longer answers.
    return dynamic_cast<AppServices*>(g_application);
}

void AppServices::setApplication(QObject* application)
{
    g_application = application;
}
