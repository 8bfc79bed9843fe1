#include "transform/registration.h"

#include "runtime/common_driver.h"
#include "transform/catalog/geometry.h"
#include "transform/catalog/none.h"
#include "transform/transform_driver.h"

#include <memory>

namespace qel::transformation {

namespace {

using _factory = std::unique_ptr<common_driver::_common_subdriver> (*)();

template <class T> std::unique_ptr<common_driver::_common_subdriver> make()
{
    return std::make_unique<T>();
}

struct _entry {
    const char* name;
    _factory factory; // null: not in this build yet
};

// One row per catalog entry, in registration order.
constexpr std::array<_entry, 43> k_catalog = { {
    { "bleaching-absolute", nullptr },
    { "bleaching-baverage", nullptr },
    { "bleaching-relative", nullptr },
    { "brightness", nullptr },
    { "chroma", nullptr },
    { "color-equalizer", nullptr },
    { "hue", nullptr },
    { "color-correction", nullptr },
    { "contrast", nullptr },
    { "crop", nullptr },
    { "gamut-clip", nullptr },
    { "gamut-mapping", nullptr },
    { "keypoints", nullptr },
    { "local-contrast", nullptr },
    { "2local-contrast", nullptr },
    { "3local-contrast", nullptr },
    { "nr-brightness", nullptr },
    { "nr-chromatic", nullptr },
    { "nr-dark", nullptr },
    { "none", make<_none> },
    { "white-pipette", nullptr },
    { "gray-pipette", nullptr },
    { "black-pipette", nullptr },
    { "resize", make<_resize> },
    { "rotate", make<_rotate_arbitrary> },
    { "rotcw", make<_rotate_cw> },
    { "rotccw", make<_rotate_ccw> },
    { "shadow-highlight", nullptr },
    { "2shadow-highlight", nullptr },
    { "3shadow-highlight", nullptr },
    { "shadow-highlight2", nullptr },
    { "2shadow-highlight2", nullptr },
    { "3shadow-highlight2", nullptr },
    { "toning", nullptr },
    { "wand-contrast", nullptr },
    { "2wand-contrast", nullptr },
    { "3wand-contrast", nullptr },
    { "wand-highlights", nullptr },
    { "wand-shl", nullptr },
    { "2wand-shl", nullptr },
    { "3wand-shl", nullptr },
    { "wb-bradford", nullptr },
    { "wb-locus", nullptr },
} };

constexpr std::array<const char*, 43> catalog_names()
{
    std::array<const char*, 43> names {};
    for (std::size_t i = 0; i < k_catalog.size(); ++i)
        names[i] = k_catalog[i].name;
    return names;
}

} // namespace

const std::array<const char*, 43> k_catalog_names = catalog_names();

void register_transformations()
{
    for (const _entry& entry : k_catalog) {
        if (entry.factory)
            common_driver::register_subdriver(k_transformation_driver, entry.factory());
    }
}

} // namespace qel::transformation
