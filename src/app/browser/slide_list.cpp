/*
 * Keeps each slide in one of three states: pixels in memory, pixels swapped out by store(), or let
 * go with only the path left. append() and refill() place a new slide by its distance from the
 * current one; select() moves the current index and has placeLocked() sort the whole list again. A
 * place let go is found by firstFreedInWindow(), then filled by refill() or given up by forget().
 * The public methods here lock a non-recursive mutex and the private helpers expect it held, so
 * calling a public one under the lock would deadlock.
 */
#include "browser/slide_list.h"

#include "base/traxelon_trace.h"
#include "display/bitmap_image_rgb32.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace {

constexpr int k_far = std::numeric_limits<int>::max();

} // namespace

// At least one resident slide keeps the current one (distance 0) in memory, and raising keptAhead
// keeps the resident window inside the kept one: 5 and 3 become 5 and 5. maxResident_ must stay
// declared before keptAhead_, which reads it.
SlideList::SlideList(int maxResident, int keptAhead, int keptBehind)
    : maxResident_(maxResident < 1 ? 1 : maxResident)
    , keptAhead_(std::max(keptAhead, maxResident_))
    , keptBehind_(std::max(keptBehind, 0))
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

// How many steps forward lead from the current slide to `index` (with the wrap when looping).
int SlideList::aheadOf(int index, int count) const
{
    // With 10 slides, looping, current 8: index 1 gives 1 - 8 = -7, plus 10 is 3 steps ahead;
    // without the loop it is k_far.
    int distance = index - current_;
    if (distance < 0 && loop_)
        distance += count;
    return distance >= 0 ? distance : k_far;
}

// How many steps back lead from the current slide to `index`.
int SlideList::behind(int index, int count) const
{
    int distance = current_ - index;
    if (distance < 0 && loop_)
        distance += count;
    return distance >= 0 ? distance : k_far;
}

bool SlideList::inResidentWindow(int index, int count) const
{
    return aheadOf(index, count) < maxResident_;
}

bool SlideList::inKeptWindow(int index, int count) const
{
    // The current slide counts as the first one ahead, hence < there and <= behind: in a long
    // list, current 20 with 16 ahead and 2 behind keeps 18 to 35.
    return aheadOf(index, count) < keptAhead_ || behind(index, count) <= keptBehind_;
}

void SlideList::append(std::unique_ptr<BitmapImageRgb32> slide, const QString& path)
{
    if (!slide)
        return;
    std::lock_guard lock(lock_);
    const int index = static_cast<int>(slides_.size());
    const int n = index + 1;
    if (!path.isEmpty() && !inKeptWindow(index, n)) {
        // Read beyond the window: only the path is kept until the show comes near it.
        slides_.append(Entry { nullptr, path });
        return;
    }
    if (!inResidentWindow(index, n)) {
        slide->store(); // a failure deletes the slide with the unique pointer
        slide->releasePixels();
    }
    slides_.append(Entry { slide.release(), path });
}

void SlideList::placeLocked()
{
    const int n = static_cast<int>(slides_.size());
    // Out first, so that memory and open files never hold more than the window plus one slide.
    for (int i = 0; i < n; ++i) {
        Entry& entry = slides_[i];
        if (entry.slide == nullptr || inKeptWindow(i, n) || entry.path.isEmpty())
            continue;
        delete entry.slide; // its temporary file goes with it
        entry.slide = nullptr;
    }
    for (int i = 0; i < n; ++i) {
        BitmapImageRgb32* slide = slides_[i].slide;
        if (slide == nullptr || inResidentWindow(i, n) || slide->isStored())
            continue;
        try {
            slide->store();
            // Reached only when store() succeeded; after an exception the slide keeps its pixels.
            slide->releasePixels();
        } catch (const std::exception& error) {
            traxelonTrace("Slideshow: slide %d stays in memory: %s", i, error.what());
        }
    }
    for (int i = 0; i < n; ++i) {
        BitmapImageRgb32* slide = slides_[i].slide;
        if (slide == nullptr || !inResidentWindow(i, n) || !slide->isStored())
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
    BitmapImageRgb32* slide = slides_[index].slide;
    // Still stored after placeLocked() means that restore() failed. The list goes on owning the
    // slide it answers, and a later select() may delete it.
    return slide == nullptr || slide->isStored() ? nullptr : slide;
}

BitmapImageRgb32* SlideList::at(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < slides_.size() ? slides_[index].slide : nullptr;
}

QString SlideList::pathAt(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < slides_.size() ? slides_[index].path : QString();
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
    // Entries hold plain pointers, so emptying the list alone would leak the slides.
    for (Entry& entry : slides_)
        delete entry.slide;
    slides_.clear();
    current_ = 0;
}

int SlideList::residentCount() const
{
    std::lock_guard lock(lock_);
    int resident = 0;
    for (const Entry& entry : slides_)
        resident += entry.slide != nullptr && !entry.slide->isStored() ? 1 : 0;
    return resident;
}

bool SlideList::isResident(int index) const
{
    std::lock_guard lock(lock_);
    return index >= 0 && index < slides_.size() && slides_[index].slide != nullptr && !slides_[index].slide->isStored();
}

int SlideList::heldCount() const
{
    std::lock_guard lock(lock_);
    return static_cast<int>(
        std::count_if(slides_.begin(), slides_.end(), [](const Entry& entry) { return entry.slide != nullptr; }));
}

int SlideList::firstFreedInWindow() const
{
    std::lock_guard lock(lock_);
    const int n = static_cast<int>(slides_.size());
    int best = -1;
    int bestRank = k_far;
    for (int i = 0; i < n; ++i) {
        const Entry& entry = slides_[i];
        if (entry.slide != nullptr || entry.path.isEmpty() || !inKeptWindow(i, n))
            continue;
        // The slides ahead come in the order they are shown; those behind after all of them.
        const int ahead = aheadOf(i, n);
        // Current 20, 16 ahead, no loop: freed slide 22 ranks 2, freed slide 19 ranks 16 + 1 = 17.
        // The k_far of behind() never enters the sum, because a kept slide that is not ahead lies
        // within keptBehind_.
        const int rank = ahead < keptAhead_ ? ahead : keptAhead_ + behind(i, n);
        if (rank < bestRank) {
            bestRank = rank;
            best = i;
        }
    }
    return best;
}

bool SlideList::refill(int index, std::unique_ptr<BitmapImageRgb32> slide)
{
    if (!slide)
        return false;
    std::lock_guard lock(lock_);
    const int n = static_cast<int>(slides_.size());
    // The list may have been cleared or moved on while the slide was being read, so its place is
    // checked again under the lock.
    if (index < 0 || index >= n || slides_[index].slide != nullptr || !inKeptWindow(index, n))
        return false;
    if (!inResidentWindow(index, n)) {
        try {
            // Unlike in append(), a failed swap is caught here and the slide goes in with its
            // pixels in memory.
            slide->store();
            slide->releasePixels();
        } catch (const std::exception& error) {
            traxelonTrace("Slideshow: slide %d stays in memory: %s", index, error.what());
        }
    }
    slides_[index].slide = slide.release();
    return true;
}

void SlideList::forget(int index)
{
    std::lock_guard lock(lock_);
    // Without a path firstFreedInWindow() passes the place over instead of offering the same file
    // again and again. A held slide keeps its path, or it could no longer be let go.
    if (index >= 0 && index < slides_.size() && slides_[index].slide == nullptr)
        slides_[index].path.clear();
}
