/*
 * Hands the pool's prepare() this task, on whatever thread runs it.
 */
#include "browser/load_slides_task.h"

#include "browser/slide_show_pool.h"

LoadSlidesTask::LoadSlidesTask(SlideShowPool* pool)
    : pool_(pool)
{
}

void LoadSlidesTask::run()
{
    if (pool_)
        pool_->prepare(this);
}
