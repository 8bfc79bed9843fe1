#pragma once
// A display bitmap as a grid of OpenGL textures: cells of T × T pixels (T from the driver's
// texture limit), each in a power-of-two texture with nearest-pixel filtering, uploaded
// again only where the bitmap changed.

#include "view/view_geometry.h"
#include "view/visual_context.h"

#include <QMutex>
#include <QRect>

#include <vector>

class BitmapImageRgb32;
class QOpenGLFunctions_2_1;

/// One texture of the grid: its cell in bitmap pixels and its GL name.
struct Texture {
    view_geometry::TextureCell cell;
    unsigned int name = 0;
    /// Whether the texture has its storage; later uploads replace pixels only.
    bool allocated = false;
};

/// The texture grid of one view. Every operation runs on the GUI thread with the view's
/// context current. Before the view has a context (it was never shown) a copy of the pixels
/// waits and is uploaded once the context is there; the size is kept either way, so the
/// layout of the view works without OpenGL.
class VisualImage : public VisualObject {
public:
    /// A grid that uploads through `context`'s GL functions (the context outlives it).
    explicit VisualImage(VisualContext* context);
    ~VisualImage() override;
    VisualImage(const VisualImage&) = delete;
    VisualImage& operator=(const VisualImage&) = delete;

    /// The texture edge: the driver's limit / 4, at most 512; 256 without a context.
    int tileEdge() const;
    /// Shows a bitmap: recreates the textures when its size differs from the stored one,
    /// then uploads every texture. A null bitmap is ignored.
    void setImage(const BitmapImageRgb32* bitmap);
    /// Shows every `step`-th pixel of a bitmap in each direction (the middle one of each
    /// step × step block), for a view that draws it `step` times smaller or less; the stored
    /// size is the reduced one. A step of 1 or less is setImage(bitmap).
    void setImage(const BitmapImageRgb32* bitmap, int step);
    /// Uploads the textures that overlap `rect` (bitmap pixels); the bitmap has the stored size.
    void updateArea(const BitmapImageRgb32* bitmap, const QRect& rect);
    /// Size 0 × 0, no textures, buffers cleared.
    void clear();
    /// The view's context is ready: uploads the pixels that waited for it.
    void contextReady();
    /// Whether pixels wait for a context.
    bool hasPendingPixels() const { return !pending_.empty(); }
    int width() const { return width_; }
    int height() const { return height_; }
    /// The textures, row by row from the top.
    const std::vector<Texture>& textures() const { return textures_; }
    /// Number of uploads that gave a texture its storage with the pixels in one call, and of
    /// those that wrote a sub-image (a first one after an empty allocation, or any later one),
    /// since creation.
    int fullUploads() const { return fullUploads_; }
    int subUploads() const { return subUploads_; }

    /// Draws every texture with the bitmap's top-left at `start`, in a projection of the
    /// viewport with y pointing down.
    void render(QPoint start, QSize viewport, float scale) override;

private:
    void createTextures();
    void deleteTextures();
    void upload(Texture& texture, const unsigned char* pixels, int pixelOrder);
    void show(const unsigned char* pixels, int width, int height, int pixelOrder);
    void uploadArea(const unsigned char* pixels, int pixelOrder, const QRect& rect);
    void keepPending(const unsigned char* pixels, int pixelOrder, const QRect& rect);
    /// The GL functions when the context can be made current; null otherwise.
    QOpenGLFunctions_2_1* currentGl();

    VisualContext* context_;
    int width_ = 0;
    int height_ = 0;
    std::vector<Texture> textures_;
    bool texturesLive_ = false;
    std::vector<unsigned char> pending_;
    std::vector<unsigned char> reduced_;
    int pendingOrder_ = 0;
    int fullUploads_ = 0;
    int subUploads_ = 0;
    mutable QMutex lock_;
};
