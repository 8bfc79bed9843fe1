/*
 * Ties catalog names to functions that build the matching subdrivers, and feeds the built objects
 * to the transformation driver. One constant table is the source of both results: its names are
 * copied at compile time into the public list, and its factories run one by one at registration.
 * The objects thus do not exist until registration is called, while the names are there from the
 * start.
 */
#include "transform/registration.h"

#include "runtime/common_driver.h"
#include "transform/catalog/bleaching.h"
#include "transform/catalog/chroma_hue.h"
#include "transform/catalog/color.h"
#include "transform/catalog/contrast.h"
#include "transform/catalog/gamut.h"
#include "transform/catalog/geometry.h"
#include "transform/catalog/local_contrast.h"
#include "transform/catalog/noise.h"
#include "transform/catalog/none.h"
#include "transform/catalog/pipette.h"
#include "transform/catalog/shadow_highlight.h"
#include "transform/catalog/shadow_highlight2.h"
#include "transform/catalog/wand_contrast.h"
#include "transform/catalog/wand_shl.h"
#include "transform/keypoints/keypoints.h"
#include "transform/nr_brightness/nr_brightness.h"
#include "transform/nr_chromatic/nr_chromatic.h"
#include "transform/transform_driver.h"

#include <memory>

namespace qel::transformation {

namespace {

using _factory = std::unique_ptr<common_driver::_common_subdriver> (*)();

// Gives every plain entry a function of the one type the table stores, so T must be
// default-constructible and convert to the subdriver base through its pointer.
template <class T> std::unique_ptr<common_driver::_common_subdriver> make()
{
    return std::make_unique<T>();
}

// The noise reductions bring their calibrators: each joins the calibrator list just before its entry is
// registered.
std::unique_ptr<common_driver::_common_subdriver> make_nr_brightness()
{
    // Runs on every call of this factory, so calling it merely to obtain an object would register
    // the calibrator as well.
    nr_brightness::register_calibrator();
    return std::make_unique<_nr_brightness>();
}

std::unique_ptr<common_driver::_common_subdriver> make_nr_chromatic()
{
    // An exception here leaves this entry's object unbuilt and ends the loop in
    // register_transformations, so the later rows are not registered either.
    nr_chromatic::register_calibrator();
    return std::make_unique<_nr_chromatic>();
}

struct _entry {
    // Feeds only the public name list; registration hands the driver the object without this
    // string.
    const char* name;
    // Must not be null, since registration calls it unchecked: a table size larger than the number
    // of rows would leave null factories at the end.
    _factory factory;
};

// One row per catalog entry, in registration order.
constexpr std::array<_entry, 43> k_catalog = { {
    { "bleaching-absolute", make<_bleaching_absolute> },
    { "bleaching-baverage", make<_bleaching_baverage> },
    { "bleaching-relative", make<_bleaching_relative> },
    { "brightness", make<_brightness> },
    { "chroma", make<_chroma> },
    { "color-equalizer", make<_colorequalizer> },
    { "hue", make<_hue> },
    { "color-correction", make<_colorcorrection> },
    { "contrast", make<_contrast> },
    { "crop", make<_crop> },
    { "gamut-clip", make<_gamutclip> },
    { "gamut-mapping", make<_gamutmapping> },
    { "keypoints", make<_keypoints> },
    { "local-contrast", make<_local_contrast> },
    { "2local-contrast", make<_local_contrast2> },
    { "3local-contrast", make<_local_contrast3> },
    { "nr-brightness", make_nr_brightness },
    { "nr-chromatic", make_nr_chromatic },
    { "nr-dark", make<_nr_dark> },
    { "none", make<_none> },
    { "white-pipette", make<_whitepipette> },
    { "gray-pipette", make<_graypipette> },
    { "black-pipette", make<_blackpipette> },
    { "resize", make<_resize> },
    { "rotate", make<_rotate_arbitrary> },
    { "rotcw", make<_rotate_cw> },
    { "rotccw", make<_rotate_ccw> },
    { "shadow-highlight", make<_shadow_highlight> },
    { "2shadow-highlight", make<_shadow_highlight2> },
    { "3shadow-highlight", make<_shadow_highlight3> },
    { "shadow-highlight2", make<_shadow_highlight21> },
    { "2shadow-highlight2", make<_shadow_highlight22> },
    { "3shadow-highlight2", make<_shadow_highlight23> },
    { "toning", make<_toning> },
    { "wand-contrast", make<_wand_contrast> },
    { "2wand-contrast", make<_wand_contrast2> },
    { "3wand-contrast", make<_wand_contrast3> },
    { "wand-highlights", make<_wand_highlights> },
    { "wand-shl", make<_wand_shl> },
    { "2wand-shl", make<_wand_shl2> },
    { "3wand-shl", make<_wand_shl3> },
    { "wb-bradford", make<_wb_bradford> },
    { "wb-locus", make<_wb_locus> },
} };

constexpr std::array<const char*, 43> catalog_names()
{
    // The braces set all pointers to null, as constexpr functions before C++20 may not hold an
    // uninitialised variable.
    std::array<const char*, 43> names {};
    for (std::size_t i = 0; i < k_catalog.size(); ++i)
        names[i] = k_catalog[i].name;
    return names;
}

} // namespace

// Initialised by a constant expression, so other static initialisers can already read it.
const std::array<const char*, 43> k_catalog_names = catalog_names();

void register_transformations()
{
    // Each object is built only when its row is reached: 16 entries are registered before the
    // calibrator of "nr-brightness" joins its list.
    for (const _entry& entry : k_catalog)
        common_driver::register_subdriver(k_transformation_driver, entry.factory());
}

} // namespace qel::transformation
