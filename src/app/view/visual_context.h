#pragma once
// The OpenGL base of the image views: a widget with a fixed set-up (grey background, no
// depth test, no lighting, no blending, 2-D textures, no wait for the vertical retrace), and
// the drawable interface the views and their overlays share.
//
// The main view draws into a window of its own, embedded in the widget and swapped directly by
// the view's context. A frame of the picture is then a swap of the view's own area only: the
// rest of the main window keeps its plain raster path and flushes just what changed (the side
// panel's histogram, for one), instead of every frame being composed again with the whole
// window. The embedded window hands its input to the widget and shows the widget's cursor, so
// the views handle input as any widget does. A small view in a panel that scrolls and moves
// between panels (the navigator) draws off screen instead and paints the frame as a widget.

#include <QColor>
#include <QPoint>
#include <QSize>
#include <QSurfaceFormat>
#include <QWidget>

#include <memory>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;
class QOpenGLFunctions_2_1;
class QSurface;
class QWindow;

/// Something that draws itself with the current transformation.
class VisualObject {
public:
    virtual ~VisualObject() = default;
    /// Draws without arguments; does nothing here.
    virtual void render() { }
    /// Draws with the image's top-left at `start` (view pixels from the top-left), in a
    /// viewport of the given size, at `scale` screen pixels per image pixel; does nothing here.
    virtual void render(QPoint start, QSize viewport, float scale)
    {
        (void)start;
        (void)viewport;
        (void)scale;
    }
};

/// The text of an OpenGL error code from our own table; "" for an unknown code.
const char* glErrorText(unsigned int code);

/// The OpenGL widget every image view derives from. Its context is a 2.1 compatibility one
/// with no swap interval, made when the view is first shown.
class VisualContext : public QWidget {
    Q_OBJECT

public:
    /// Where the frames go.
    enum class Presentation {
        /// Swapped onto a window of the view's own.
        OwnWindow,
        /// Drawn off screen and painted into the widget.
        Offscreen,
    };

    /// A view inside `parent` (required); the viewport starts at the parent's size.
    explicit VisualContext(QWidget* parent, Presentation presentation = Presentation::OwnWindow);
    ~VisualContext() override;

    /// Whether the platform offers OpenGL. Without (the offscreen platform, for one) a view cannot
    /// draw and makes no window of its own.
    static bool isAvailable();

    /// The GL version string read at set-up; empty before.
    const QString& glVersion() const { return glVersion_; }
    /// Background colour of every frame.
    QColor clearColor() const { return clearColor_; }
    /// Sets the background colour of the next frames.
    void setClearColor(const QColor& color)
    {
        clearColor_ = color;
        update();
    }
    /// The GL functions of this widget's context; null before set-up or without GL.
    QOpenGLFunctions_2_1* gl() const { return gl_; }
    /// The driver's GL_MAX_TEXTURE_SIZE; 1024 when unknown (no context yet).
    int maxTextureSize() const { return maxTextureSize_; }
    /// The last viewport size.
    QSize viewport() const { return QSize(viewportWidth_, viewportHeight_); }

    /// Makes the context current when there is one; false otherwise.
    bool makeContextCurrent();
    /// Tests glGetError after the named step and sends any error to the debug trace.
    void checkGlError(const char* step) const;
    /// The context; null before the view was first shown or where it could not be made.
    QOpenGLContext* context() const { return context_.get(); }
    /// The window the view draws into; null for an off-screen view or where the platform
    /// offers no OpenGL.
    QWindow* surface() const { return surface_; }

signals:
    /// A frame is drawn and about to be handed to the window system.
    void frameDrawn();
    /// A frame was swapped onto the view's window (painted into the widget, off screen).
    void frameSwapped();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    /// Makes the context and sets up the fixed state once the window is on screen; true
    /// once there is a usable one.
    bool initializeGL();

    /// Sets the GL viewport and stores its size.
    virtual void setViewport(int w, int h);
    /// Draws the view's content (context current, buffers cleared).
    virtual void draw() = 0;
    /// The widget's size changed: recompute the layout.
    virtual void viewChanged() = 0;
    /// Called once the GL functions are known, so a view can upload what it already holds.
    virtual void glReady() { }

    int viewportWidth_ = 0;
    int viewportHeight_ = 0;

private:
    class Surface;
    friend class Surface;
    /// Draws a frame and swaps it onto the window, when the window is on screen.
    void renderFrame();
    /// Draws a frame off screen and paints it into the widget.
    void paintOffscreenFrame();
    /// The surface the context draws with: the view's window, or the off-screen one.
    QSurface* drawingSurface() const;
    /// The background, then the view's content.
    void paintGL();

    Presentation presentation_;
    QSurfaceFormat format_;
    QWindow* surface_ = nullptr;
    QWidget* container_ = nullptr;
    std::unique_ptr<QOffscreenSurface> offscreen_;
    std::unique_ptr<QOpenGLFramebufferObject> frame_;
    std::unique_ptr<QOpenGLContext> context_;
    bool contextFailed_ = false;
    QSize paintedSize_;
    QColor clearColor_ { 48, 48, 48, 255 };
    QString glVersion_;
    QOpenGLFunctions_2_1* gl_ = nullptr;
    int maxTextureSize_ = 1024;
};
