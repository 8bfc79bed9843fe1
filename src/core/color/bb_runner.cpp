#include "color/bb_runner.h"

#include "color/block_runner.h"
#include "color/brightness.h"

namespace qel::color {

// Arrays of one block or less are converted on the calling thread; larger ones
// block by block on the devices chosen for the key.
void _runner_Bb::run(float* data, int count, const _bb_itf& functor, const char* key, _task_controller& controller)
{
    if (count < 1)
        return;
    _bb_block_job job(data, count, functor, key);
    job.run(controller);
}

} // namespace qel::color
