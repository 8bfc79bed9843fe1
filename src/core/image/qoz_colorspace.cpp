#include "color/colorspace.h"
#include "image/internal_image.h"
#include "runtime/nvterror.h"

#include <atomic>

namespace qel::image {

namespace {

// Written at library start-up and shut-down only, while no work runs; read by every working-image meta.
std::atomic<color::_colorspace*> g_qoz_colorspace { nullptr };

} // namespace

void create_qoz_colorspace()
{
    if (g_qoz_colorspace.load() != nullptr)
        return;
    g_qoz_colorspace.store(color::_colorspace_qoz::create().release());
}

void free_qoz_colorspace()
{
    delete g_qoz_colorspace.exchange(nullptr);
}

const color::_colorspace* get_qoz_colorspace()
{
    return g_qoz_colorspace.load();
}

const color::_colorspace& _internal_image_meta::get_colorspace() const
{
    const color::_colorspace* qoz = g_qoz_colorspace.load();
    if (qoz == nullptr)
        throw_assertion(QEL_FILE, __LINE__, "Assertion 'nullptr != get_qoz_colorspace()'", "");
    return *qoz;
}

} // namespace qel::image
