/*
 * Ties the core library's lifetime to a single facade object: instance() starts the core before
 * building the members, and destroyInstance() deletes them before stopping it. The instance
 * pointer is a plain global without a lock, so creation and destruction must not overlap between
 * threads.
 */
#include "base/nvt_core_lib.h"

#include "base/nvt_core_lib_probe.h"

#include "io/factories.h"
#include "io/file_streams.h"
#include "io/front_end.h"
#include "runtime/config_params.h"
#include "startup/core.h"
#include "transform/registration.h"

#include <QFileInfo>

#include <exception>
#include <utility>

namespace {

NVTCoreLib* g_instance = nullptr;

std::function<void()>& teardownProbe()
{
    static std::function<void()> probe;
    return probe;
}

} // namespace

void startCoreLibrary()
{
    qel::start_core(qel::transformation::register_transformations);
}

NVTCoreLib::NVTCoreLib()
    : inputNode_("input", "input call")
    , transformNode_("transform", "transform call")
{
}

// The body runs before the members are destroyed, so under destroyInstance() the probe sees them
// intact and the core still running.
NVTCoreLib::~NVTCoreLib()
{
    if (teardownProbe())
        teardownProbe()();
}

void setCoreLibTeardownProbeForTests(std::function<void()> probe)
{
    teardownProbe() = std::move(probe);
}

NVTCoreLib* NVTCoreLib::instance()
{
    if (g_instance)
        return g_instance;
    startCoreLibrary();
    g_instance = new NVTCoreLib();
    return g_instance;
}

bool NVTCoreLib::exists()
{
    return g_instance != nullptr;
}

void NVTCoreLib::destroyInstance()
{
    if (!g_instance)
        return;
    // The members still hold core objects: they go while the core's allocator and
    // registry exist, and the core shuts down after them.
    delete g_instance;
    // Cleared so that exists() turns false and a later instance() starts the core afresh.
    g_instance = nullptr;
    qel::stop_core();
}

// The node and driver addresses point into the facade, so they must not be used after
// destroyInstance().
void NVTCoreLib::getDrivers(qel::_config_node** inputNode, qel::_config_node** transformNode,
    const qel::io::_input_factories** inputFront, qel::transformation::_transform_driver** transform)
{
    if (inputNode)
        *inputNode = &inputNode_;
    if (transformNode)
        *transformNode = &transformNode_;
    if (inputFront)
        *inputFront = inputFactories();
    if (transform)
        *transform = &transformDriver_;
}

const qel::io::_input_factories* NVTCoreLib::inputFactories() const
{
    return &qel::io::input_factories();
}

qel::transformation::_transform_driver* NVTCoreLib::transformDriver()
{
    return &transformDriver_;
}

void NVTCoreLib::imageSize(const QString& path, int& width, int& height)
{
    // Declared before the reader opened on it, and therefore destroyed after it.
    qel::io::_basic_qelifstream in(path.toStdWString());
    // With its name: a damaged Qoz file is refused, not measured as its preview.
    qel::_config_params params;
    params.set_wstring("file", path.toStdWString());
    const std::unique_ptr<qel::io::_input_file_itf> file = qel::io::open_input(params, in);
    if (!file)
        return;
    const std::unique_ptr<qel::image::_generic_image_meta> meta = file->get_meta();
    if (!meta)
        return;
    // Both values are read before either output is written, so an exception from the second call
    // leaves width and height untouched.
    const int w = meta->get_width();
    const int h = meta->get_height();
    width = w;
    height = h;
}
