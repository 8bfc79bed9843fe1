#include "color/bb_runner.h"

#include "color/brightness.h"

namespace qel::color {

// The whole array is one block converted on the calling thread; the key selects
// the devices once arrays are split into blocks across devices.
void _runner_Bb::run(float* data, int count, const _bb_itf& functor, const char* /*key*/, _task_controller& controller)
{
    if (count < 1)
        return;
    functor.run(data, count, controller);
}

} // namespace qel::color
