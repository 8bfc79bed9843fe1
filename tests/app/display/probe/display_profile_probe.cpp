// Prints the system monitor profile path as the application finds it on the platform it
// runs on (QT_QPA_PLATFORM), for the X11 test to check.

#include "display/image_converter.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NVT"));
    QCoreApplication::setApplicationName(QStringLiteral("HDR Zentor 2"));
    std::printf("%s\n", ImageConverter::getSystemProfilePath().toUtf8().constData());
    return 0;
}
