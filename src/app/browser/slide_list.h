#pragma once
// The slides of a show with the rule of which of them keep their pixels in memory, which wait in
// their temporary files and which are let go until the show comes back to them.

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

class BitmapImageRgb32;

/// The slides read so far, in reading order, owned here. The reader thread appends while the GUI
/// thread moves through them, so every access takes the list's lock. Around the current slide
/// lies a window: the current slide and the ones that follow it (at most `maxResident` in all,
/// counted with the wrap when the show loops) keep their pixels in memory; the rest of the
/// read-ahead (`keptAhead` slides from the current one on) and the `keptBehind` slides just shown
/// wait in their temporary files. A slide read from a file that lies outside the window is let
/// go: its bitmap and its temporary file are freed and only its path stays, so that a long show
/// holds a window's worth of files and memory however many slides it has. Freed slides that
/// come back into the window are read again by the reader (firstFreedInWindow, refill).
class SlideList {
public:
    explicit SlideList(int maxResident = 5, int keptAhead = 16, int keptBehind = 2);
    ~SlideList();
    SlideList(const SlideList&) = delete;
    SlideList& operator=(const SlideList&) = delete;

    int count() const;
    /// Appends a slide (taking it), read from `path` (empty: a slide that cannot be read again,
    /// which is never let go). It is swapped out at once when it lies outside the resident window,
    /// and let go when it lies outside the kept window. When that swap fails the slide is deleted,
    /// not added, and the serializer's error passes on.
    void append(std::unique_ptr<BitmapImageRgb32> slide, const QString& path = QString());
    /// Makes `index` the current slide: lets go of the slides that leave the kept window, swaps
    /// out those that leave the resident one and brings back those that enter it. Answers the
    /// slide, or null when the index is out of range, the slide has been let go and is not read
    /// again yet, or its pixels cannot be read back. A slide that cannot be swapped out stays in
    /// memory.
    BitmapImageRgb32* select(int index);
    /// The slide at `index`; null when out of range or let go. Its pixels may be swapped out.
    BitmapImageRgb32* at(int index) const;
    /// The file a slide was read from; empty when out of range or not known.
    QString pathAt(int index) const;
    int current() const;
    /// Whether the window wraps from the last slide to the first.
    void setLoop(bool loop);
    /// Deletes every slide; the current index goes back to 0.
    void clear();
    /// How many slides hold their pixels in memory.
    int residentCount() const;
    bool isResident(int index) const;
    /// How many slides are held at all, in memory or in their temporary files.
    int heldCount() const;
    int maxResident() const { return maxResident_; }

    /// The slide that was let go and lies in the kept window again, nearest ahead of the current
    /// one first, then behind it; -1 when there is none.
    int firstFreedInWindow() const;
    /// Puts a slide read again into its place. False (and the slide is deleted) when the place is
    /// no longer waiting for it: it holds a slide, or it has left the kept window meanwhile.
    bool refill(int index, std::unique_ptr<BitmapImageRgb32> slide);
    /// Gives up reading a slide again (its file has gone or is damaged): the place stays empty.
    void forget(int index);

private:
    struct Entry {
        BitmapImageRgb32* slide = nullptr;
        QString path;
    };

    int aheadOf(int index, int count) const;
    int behind(int index, int count) const;
    bool inResidentWindow(int index, int count) const;
    bool inKeptWindow(int index, int count) const;
    void placeLocked();

    mutable std::mutex lock_;
    QList<Entry> slides_;
    int current_ = 0;
    int maxResident_;
    int keptAhead_;
    int keptBehind_;
    bool loop_ = false;
};
