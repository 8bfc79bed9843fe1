#pragma once
// The OpenGL base of the image views: a widget with a fixed set-up (grey background, no
// depth test, no lighting, no blending, 2-D textures, no wait for the vertical retrace), and
// the drawable interface the views and their overlays share.

#include <QColor>
#include <QOpenGLWidget>
#include <QPoint>
#include <QSize>

class QOpenGLFunctions_2_1;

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

/// The OpenGL widget every image view derives from. Its format asks for a 2.1 compatibility
/// context and no swap interval.
class VisualContext : public QOpenGLWidget {
    Q_OBJECT

public:
    /// A view inside `parent` (required); the viewport starts at the parent's size.
    explicit VisualContext(QWidget* parent);
    ~VisualContext() override;

    /// Whether the platform offers OpenGL. Without (the offscreen platform, for one) a view cannot
    /// draw, and a window holding one could not paint itself either.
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

protected:
    void resizeEvent(QResizeEvent* event) override;
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;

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
    QColor clearColor_ { 48, 48, 48, 255 };
    QString glVersion_;
    QOpenGLFunctions_2_1* gl_ = nullptr;
    int maxTextureSize_ = 1024;
};
