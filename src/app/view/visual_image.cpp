/*
 * Shows a 32-bit bitmap in an image view by cutting it into OpenGL textures and drawing them as
 * adjoining quads. New pixels come in through setImage or updateArea, which hold the bitmap's
 * pixel lock while show and uploadArea pass them to the textures. When no context can be made
 * current, the pixels are copied into a waiting buffer instead, and contextReady uploads that
 * buffer later. The grid is laid out from the stored size, so it exists even before the textures
 * do. createTextures, deleteTextures, upload and render each take the same non-recursive mutex, so
 * none of them may call another.
 */
#include "view/visual_image.h"

#include "display/bitmap_image_rgb32.h"

#include <QMutexLocker>
#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <cstring>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

VisualImage::VisualImage(VisualContext* context)
    : context_(context)
{
}

VisualImage::~VisualImage()
{
    deleteTextures();
}

// Besides returning the functions, this switches the thread to the view's context, so callers use
// it as the step that must precede GL work. Null also covers a context that has not been set up
// yet.
QOpenGLFunctions_2_1* VisualImage::currentGl()
{
    if (!context_ || !context_->makeContextCurrent())
        return nullptr;
    return context_->gl();
}

int VisualImage::tileEdge() const
{
    const int limit = context_ && context_->gl() ? context_->maxTextureSize() : 1024;
    return view_geometry::tileEdgeForMaxTextureSize(limit);
}

void VisualImage::setImage(const BitmapImageRgb32* bitmap)
{
    if (!bitmap)
        return;
    // A tile worker may be converting into the bitmap: its pixels are read under its lock.
    const auto pixelsHeld = bitmap->lockPixels();
    if (BitmapImageRgb32::getData(bitmap) == nullptr)
        return;
    // The pixels are read in place, so the lock has to last until show returns; by then they are
    // either in the textures or in the waiting copy.
    show(BitmapImageRgb32::getData(bitmap), bitmap->width(), bitmap->height(), bitmap->getPixelOrder());
}

void VisualImage::setImage(const BitmapImageRgb32* bitmap, int step)
{
    if (step <= 1) {
        setImage(bitmap);
        return;
    }
    if (!bitmap)
        return;
    const auto pixelsHeld = bitmap->lockPixels();
    if (BitmapImageRgb32::getData(bitmap) == nullptr)
        return;
    const int sourceWidth = bitmap->width();
    const int sourceHeight = bitmap->height();
    // Rounding up gives a partial block at the right or bottom edge a pixel of its own: 10 columns
    // at step 4 make (10 + 3) / 4 = 3.
    const int w = (sourceWidth + step - 1) / step;
    const int h = (sourceHeight + step - 1) / step;
    const unsigned char* source = BitmapImageRgb32::getData(bitmap);
    reduced_.resize(static_cast<std::size_t>(w) * h * 4);
    unsigned char* out = reduced_.data();
    for (int y = 0; y < h; ++y) {
        // The middle of a partial last block can lie outside the bitmap, hence the clamp. With 10
        // rows and step 4 the rows read are 2, 6 and 9, the last one clamped from 10.
        const int sy = std::min(y * step + step / 2, sourceHeight - 1);
        const unsigned char* row = source + static_cast<std::size_t>(sy) * sourceWidth * 4;
        for (int x = 0; x < w; ++x, out += 4)
            std::memcpy(out, row + static_cast<std::size_t>(std::min(x * step + step / 2, sourceWidth - 1)) * 4, 4);
    }
    show(reduced_.data(), w, h, bitmap->getPixelOrder());
}

void VisualImage::show(const unsigned char* pixels, int w, int h, int pixelOrder)
{
    // Without live textures the grid is rebuilt even at an unchanged size, which gives a context
    // that has since appeared the chance to create them. The new size must be stored before
    // createTextures, which lays out the cells from it.
    if (w != width_ || h != height_ || !texturesLive_) {
        deleteTextures();
        width_ = w;
        height_ = h;
        createTextures();
    }
    uploadArea(pixels, pixelOrder, QRect(0, 0, w, h));
}

void VisualImage::updateArea(const BitmapImageRgb32* bitmap, const QRect& rect)
{
    if (!bitmap)
        return;
    const auto pixelsHeld = bitmap->lockPixels();
    // Offsets into the bitmap are computed from the stored size, so a bitmap of another size is
    // ignored. That includes the full-size source of an image shown with a step above 1.
    if (BitmapImageRgb32::getData(bitmap) == nullptr || bitmap->width() != width_ || bitmap->height() != height_)
        return;
    uploadArea(BitmapImageRgb32::getData(bitmap), bitmap->getPixelOrder(), rect);
}

void VisualImage::uploadArea(const unsigned char* pixels, int pixelOrder, const QRect& rect)
{
    // upload fetches the GL functions without making the context current, so the currentGl call
    // here is needed for its effect as well as its result.
    if (!texturesLive_ || !currentGl()) {
        keepPending(pixels, pixelOrder, rect);
        return;
    }
    for (Texture& texture : textures_) {
        // A touched cell is uploaded whole, even if the rectangle covers a single pixel of it.
        if (texture.cell.intersects(rect.left(), rect.top(), rect.right(), rect.bottom()))
            upload(texture, pixels, pixelOrder);
    }
}

// `pixels` points at the start of the whole bitmap, not of the rectangle. A first copy, or one
// with another byte count or pixel order, takes everything; otherwise only the rectangle's rows
// are patched into the waiting copy.
void VisualImage::keepPending(const unsigned char* pixels, int pixelOrder, const QRect& rect)
{
    const std::size_t bytes = static_cast<std::size_t>(width_) * height_ * 4;
    if (pending_.size() != bytes || pendingOrder_ != pixelOrder) {
        pending_.assign(pixels, pixels + bytes);
        pendingOrder_ = pixelOrder;
        return;
    }
    const QRect area = rect.intersected(QRect(0, 0, width_, height_));
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    // A rectangle outside the bitmap leaves an empty area whose bottom is above its top, so
    // nothing is copied.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::size_t offset = stride * y + 4 * static_cast<std::size_t>(area.left());
        std::memcpy(pending_.data() + offset, pixels + offset, 4 * static_cast<std::size_t>(area.width()));
    }
}

void VisualImage::contextReady()
{
    if (pending_.empty() || !currentGl())
        return;
    // A grid laid out before the context existed has cells but no GL names, so it is built again
    // here. If that fails, the pixels go on waiting.
    if (!texturesLive_)
        createTextures();
    if (!texturesLive_)
        return;
    for (Texture& texture : textures_)
        upload(texture, pending_.data(), pendingOrder_);
    pending_.clear();
    pending_.shrink_to_fit();
}

void VisualImage::clear()
{
    width_ = 0;
    height_ = 0;
    pending_.clear();
    pending_.shrink_to_fit();
    reduced_.clear();
    reduced_.shrink_to_fit();
    if (QOpenGLFunctions_2_1* gl = currentGl())
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    deleteTextures();
}

// Lays out the cells first and stops there without a context, leaving texturesLive_ false. Live
// textures must be deleted beforehand, because clearing the vector forgets their names without
// freeing them in GL.
void VisualImage::createTextures()
{
    QMutexLocker locker(&lock_);
    const int edge = tileEdge();
    textures_.clear();
    for (const view_geometry::TextureCell& cell : view_geometry::textureGrid(width_, height_, edge))
        textures_.push_back({ cell, 0 });
    QOpenGLFunctions_2_1* gl = currentGl();
    if (!gl || textures_.empty())
        return;
    std::vector<GLuint> names(textures_.size());
    gl->glEnable(GL_TEXTURE_2D);
    gl->glGenTextures(static_cast<GLsizei>(names.size()), names.data());
    context_->checkGlError("glGenTextures ");
    for (std::size_t i = 0; i < textures_.size(); ++i) {
        textures_[i].name = names[i];
        gl->glBindTexture(GL_TEXTURE_2D, names[i]);
        // GL's default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete and not be sampled.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        context_->checkGlError("createTexture");
    }
    texturesLive_ = true;
}

void VisualImage::deleteTextures()
{
    QMutexLocker locker(&lock_);
    if (texturesLive_) {
        if (QOpenGLFunctions_2_1* gl = currentGl()) {
            std::vector<GLuint> names;
            for (const Texture& texture : textures_)
                names.push_back(texture.name);
            gl->glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
        }
    }
    textures_.clear();
    texturesLive_ = false;
}

// Needs the context current and `pixels` at the start of a bitmap that is width_ pixels wide,
// whichever cell is uploaded.
void VisualImage::upload(Texture& texture, const unsigned char* pixels, int pixelOrder)
{
    QMutexLocker locker(&lock_);
    QOpenGLFunctions_2_1* gl = context_->gl();
    const view_geometry::TextureCell& c = texture.cell;
    // The cell is read in place from the bitmap, fourth byte (0) and all: a texture in the
    // bitmap's own layout takes the pixels as they are. render() leaves the alpha alone.
    const unsigned char* first = pixels + (static_cast<std::size_t>(width_) * c.y + c.x) * 4;
    const GLenum format = pixelOrder == BitmapImageRgb32::k_order_bgr ? GL_BGRA : GL_RGBA;
    gl->glEnable(GL_TEXTURE_2D);
    gl->glBindTexture(GL_TEXTURE_2D, texture.name);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Makes GL step a full bitmap row between the cell's rows. It is set back to 0 below, since it
    // would otherwise apply to later uploads in this context.
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, width_);
    const int w = view_geometry::nextPowerOfTwo(c.width);
    const int h = view_geometry::nextPowerOfTwo(c.height);
    if (texture.allocated) {
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, format, GL_UNSIGNED_BYTE, first);
        ++subUploads_;
    } else if (w == c.width && h == c.height) {
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, first);
        ++fullUploads_;
    } else {
        // A cell that does not fill its power-of-two texture gets empty storage first, then its
        // pixels: a 256 × 100 cell sits in 256 × 128. The remaining rows stay undefined, and
        // render stops its texture coordinates at the cell's extent.
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, format, GL_UNSIGNED_BYTE, nullptr);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, c.width, c.height, format, GL_UNSIGNED_BYTE, first);
        ++subUploads_;
    }
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    texture.allocated = true;
    context_->checkGlError("updateTexture");
}

// Does not make the context current itself; VisualContext does so before it calls draw().
void VisualImage::render(QPoint start, QSize viewport, float scale)
{
    (void)viewport;
    QMutexLocker locker(&lock_);
    QOpenGLFunctions_2_1* gl = context_ ? context_->gl() : nullptr;
    if (!gl || !texturesLive_)
        return;
    gl->glColor3ub(255, 255, 255);
    // The textures carry the bitmap's fourth byte, 0. The widget is composited with its alpha,
    // so the view keeps the opaque alpha of its clear.
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    for (const Texture& texture : textures_) {
        if (!gl->glIsTexture(texture.name))
            continue;
        const view_geometry::TextureCell& c = texture.cell;
        gl->glEnable(GL_TEXTURE_2D);
        gl->glBindTexture(GL_TEXTURE_2D, texture.name);
        context_->checkGlError("glBindTexture ");
        gl->glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // Both edges are scaled from bitmap coordinates and then truncated, so a cell ends exactly
        // where its neighbour starts. At scale 0.3, cells 256 wide span 0 to 76 and 76 to 153;
        // scaling the width separately could leave gaps.
        const int left = start.x() + static_cast<int>(static_cast<float>(c.x) * scale);
        const int right = start.x() + static_cast<int>(static_cast<float>(c.x + c.width) * scale);
        const int top = start.y() + static_cast<int>(static_cast<float>(c.y) * scale);
        const int bottom = start.y() + static_cast<int>(static_cast<float>(c.y + c.height) * scale);
        gl->glBegin(GL_QUADS);
        // Texture row 0 is the cell's top row, and y points down, so the picture needs no flip.
        gl->glTexCoord2f(0.f, 0.f);
        gl->glVertex2i(left, top);
        gl->glTexCoord2f(0.f, c.extentY);
        gl->glVertex2i(left, bottom);
        gl->glTexCoord2f(c.extentX, c.extentY);
        gl->glVertex2i(right, bottom);
        gl->glTexCoord2f(c.extentX, 0.f);
        gl->glVertex2i(right, top);
        gl->glEnd();
        context_->checkGlError("After draw TEXTURE");
        gl->glDisable(GL_TEXTURE_2D);
    }
    // The mask also governs glClear, so the next frame's clear could not write its opaque alpha if
    // this were left out.
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}
