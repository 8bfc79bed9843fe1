#include "browser/slide_list.h"

#include "display/bitmap_image_rgb32.h"
#include "shell/traxelon_trace.h"

#include <exception>

SlideList::SlideList(int maxResident)
    : maxResident_(maxResident < 1 ? 1 : maxResident)
{
}

SlideList::~SlideList()
{
    clear();
}

int SlideList::count() const
{
    std::lock_guard lock(lock_);
    return static_cast<int>(slides_.size());
}

bool SlideList::inWindow(int index, int count) const
{
    int distance = index - current_;
    if (distance < 0 && loop_)
        distance += count;
    return distance >= 0 && distance < maxResident_;
}

void SlideList::append(std::unique_ptr<BitmapImageRgb32> slide)
{
    if (!slide)
        return;
    std::lock_guard lock(lock_);
    const int index = static_cast<int>(slides_.size());
    if (!inWindow(index, index + 1)) {
        slide->store(); // a failure deletes the slide with the unique pointer
        slide->releasePixels();
    }
    slides_.append(slide.release());
}

void SlideList::placeLocked()
{
    const int n = static_cast<int>(slides_.size());
    // Out first, so that memory never holds more than the window plus one slide.
    for (int i = 0; i < n; ++i) {
        BitmapImageRgb32* slide = slides_[i];
        if (inWindow(i, n) || slide->isStored())
            continue;
        try {
            slide->store();
            slide->releasePixels();
        } catch (const std::exception& error) {
            traxelonTrace("Slideshow: slide %d stays in memory: %s", i, error.what());
        }
    }
    for (int i = 0; i < n; ++i) {
        BitmapImageRgb32* slide = slides_[i];
        if (!inWindow(i, n) || !slide->isStored())
            continue;
        try {
            slide->restore();
        } catch (const std::exception& error) {
            traxelonTrace("Slideshow: slide %d cannot be read back: %s", i, error.what());
        }
    }
}

BitmapImageRgb32* SlideList::select(int index)
{
    std::lock_guard lock(lock_);
    if (index < 0 || index >= slides_.size())
        return nullptr;
    current_ = index;
    placeLocked();
    BitmapImageRgb32* slide = slides_[index];
    return slide->isStored() ? nullptr : slide;
}

BitmapImageRgb32* SlideList::at(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < slides_.size() ? slides_[index] : nullptr;
}

int SlideList::current() const
{
    std::lock_guard lock(lock_);
    return current_;
}

void SlideList::setLoop(bool loop)
{
    std::lock_guard lock(lock_);
    loop_ = loop;
}

void SlideList::clear()
{
    std::lock_guard lock(lock_);
    qDeleteAll(slides_);
    slides_.clear();
    current_ = 0;
}

int SlideList::residentCount() const
{
    std::lock_guard lock(lock_);
    int resident = 0;
    for (const BitmapImageRgb32* slide : slides_)
        resident += slide->isStored() ? 0 : 1;
    return resident;
}

bool SlideList::isResident(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < slides_.size() && !slides_[index]->isStored();
}
