#pragma once
// The mark of a picture saved with its tone applied.

#include "runtime/meta/generic_image_meta.h"

namespace qel::image {

/// The internal tag "NVT::toneApplied" (integer 1): the samples are a finished rendering with its tone
/// already applied, as the application saves an edited picture. The drivers that can keep it in the file
/// do so (a Qoz meta key, an OpenEXR attribute, a Radiance header line, all of which other readers
/// skip) and give it back on reading, so such a file opens without the automatic tone again. It is not
/// inherited by derived images (copy_extra_to): only the save of a rendered picture sets it.
inline constexpr char k_tone_applied_tag[] = "NVT::toneApplied";

/// Whether the meta holds k_tone_applied_tag with a value other than 0 (an unreadable value counts as
/// absent).
bool is_tone_applied(const _generic_image_meta& meta);
/// Sets k_tone_applied_tag to 1.
void set_tone_applied(_generic_image_meta& meta);

} // namespace qel::image
