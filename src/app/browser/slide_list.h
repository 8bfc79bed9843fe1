#pragma once
// The slides of a show with the rule of which of them keep their pixels in memory.

#include <QList>

#include <memory>
#include <mutex>

class BitmapImageRgb32;

/// The slides read so far, in reading order, owned here. The reader thread appends while the GUI
/// thread moves through them, so every access takes the list's lock. Only the current slide and
/// the ones that follow it (at most `maxResident` in all, counted with the wrap when the show
/// loops) keep their pixels in memory; the others live in their temporary files.
class SlideList {
public:
    explicit SlideList(int maxResident = 5);
    ~SlideList();
    SlideList(const SlideList&) = delete;
    SlideList& operator=(const SlideList&) = delete;

    int count() const;
    /// Appends a slide (taking it) and swaps it out at once when it lies outside the resident
    /// window. When that swap fails the slide is deleted, not added, and the serializer's error
    /// passes on.
    void append(std::unique_ptr<BitmapImageRgb32> slide);
    /// Makes `index` the current slide: swaps out the slides that leave the window and brings
    /// back those that enter it. Answers the slide, or null when the index is out of range or its
    /// pixels cannot be read back. A slide that cannot be swapped out stays in memory.
    BitmapImageRgb32* select(int index);
    /// The slide at `index` (null when out of range); its pixels may be swapped out.
    BitmapImageRgb32* at(int index) const;
    int current() const;
    /// Whether the window wraps from the last slide to the first.
    void setLoop(bool loop);
    /// Deletes every slide; the current index goes back to 0.
    void clear();
    /// How many slides hold their pixels in memory.
    int residentCount() const;
    bool isResident(int index) const;
    int maxResident() const { return maxResident_; }

private:
    bool inWindow(int index, int count) const;
    void placeLocked();

    mutable std::mutex lock_;
    QList<BitmapImageRgb32*> slides_;
    int current_ = 0;
    int maxResident_;
    bool loop_ = false;
};
