#include "support/app_test_support.h"

#include "base/nvt_core_lib.h"
#include "support/test_support.h"

#include <QSettings>

namespace nvt_app_test {

QString dataPath(const std::string& relative)
{
    return QString::fromStdString(nvt_test::data_file(relative).string());
}

void clearSettings()
{
    QSettings().clear();
}

void startCore()
{
    NVTCoreLib::instance();
}

} // namespace nvt_app_test
