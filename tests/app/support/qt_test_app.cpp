#include "qt_test_app.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdlib>
#include <memory>

namespace hdrz_test {

namespace {

QMutex g_mutex;
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
std::unique_ptr<QApplication> g_app;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The headless platform says what it cannot do (raise, grab the keyboard); that is
    // not the program's fault and not what the tests look for.
    const bool platformChatter = text.startsWith(QLatin1String("This plugin does not support"));
    if ((type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) && !platformChatter) {
        QMutexLocker lock(&g_mutex);
        g_warnings << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

} // namespace

QStringList takeQtWarnings()
{
    QMutexLocker lock(&g_mutex);
    QStringList out;
    out.swap(g_warnings);
    return out;
}

void QtAppEnvironment::SetUp()
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "hdrz_widget_test";
    static char* argv[] = { name, nullptr };
    g_previous = qInstallMessageHandler(recordMessage);
    if (!QCoreApplication::instance())
        g_app = std::make_unique<QApplication>(argc, argv);
    takeQtWarnings(); // platform start-up chatter is not the test's business
}

void QtAppEnvironment::TearDown()
{
    g_app.reset();
    qInstallMessageHandler(g_previous);
}

} // namespace hdrz_test
