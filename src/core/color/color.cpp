#include "color/color.h"

#include "color/ccs_converter.h"
#include "runtime/task_controller.h"

#include <cstddef>

namespace qel::color {

void convert(const _color& source, _color& target, float B0)
{
    const _ccs_converter converter(source.id, target.id);
    // One item: the conversion runs on the calling thread. Work on a copy so the
    // target is untouched when the conversion fails, and so a target that is the
    // source itself converts in place correctly.
    _color result = target;
    converter.convert_interleaved(&source.c0, sizeof(_color), &result.c0, sizeof(_color), 1, B0, dummy_task_controller);
    target.c0 = result.c0;
    target.c1 = result.c1;
    target.c2 = result.c2;
    target.id = converter.to();
}

} // namespace qel::color
