#include "view/visual_context.h"

#include "base/traxelon_trace.h"

#include "platform/system.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QResizeEvent>
#include <QSurfaceFormat>
#include <QWindow>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

const char* glErrorText(unsigned int code)
{
    switch (code) {
    case GL_NO_ERROR:
        return "no error";
    case GL_INVALID_ENUM:
        return "invalid enumerant";
    case GL_INVALID_VALUE:
        return "invalid value";
    case GL_INVALID_OPERATION:
        return "invalid operation";
    case GL_STACK_OVERFLOW:
        return "stack overflow";
    case GL_STACK_UNDERFLOW:
        return "stack underflow";
    case GL_OUT_OF_MEMORY:
        return "out of memory";
    case 0x0506: // GL_INVALID_FRAMEBUFFER_OPERATION
        return "invalid framebuffer operation";
    default:
        return "";
    }
}

bool VisualContext::isAvailable()
{
    // Qt's platforms without OpenGL: the offscreen one (tests) and the minimal ones.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")
        && platform != QLatin1String("minimalegl") && platform != QLatin1String("vnc");
}

// The view's window: an OpenGL surface that never takes the keyboard focus (the widget keeps
// it), hands its input to the widget at the same positions, and draws a frame whenever it is
// shown or uncovered.
class VisualContext::Surface : public QWindow {
public:
    explicit Surface(VisualContext* owner)
        : owner_(owner)
    {
        setSurfaceType(QSurface::OpenGLSurface);
        setFlag(Qt::WindowDoesNotAcceptFocus);
    }

protected:
    void exposeEvent(QExposeEvent* event) override
    {
        (void)event;
        if (isExposed())
            owner_->renderFrame();
    }

    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove:
            // A widget sees moves without a button only when it tracks the mouse.
            if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton && !owner_->hasMouseTracking())
                return true;
            [[fallthrough]];
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::Enter:
        case QEvent::Leave:
        // Keys come here only while the application has no focus window of its own (the
        // window system gives them to the window under the pointer).
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // The window fills the widget from its top-left, so positions need no mapping.
            return QCoreApplication::sendEvent(owner_, event);
        default:
            return QWindow::event(event);
        }
    }

private:
    VisualContext* owner_;
};

VisualContext::VisualContext(QWidget* parent, Presentation presentation)
    : QWidget(parent)
    , presentation_(presentation)
{
    if (parent) {
        viewportWidth_ = parent->width();
        viewportHeight_ = parent->height();
    }
    format_ = QSurfaceFormat::defaultFormat();
    format_.setRenderableType(QSurfaceFormat::OpenGL);
    format_.setProfile(QSurfaceFormat::CompatibilityProfile);
    format_.setVersion(2, 1);
    format_.setSwapInterval(0);
    format_.setDepthBufferSize(0);
    format_.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    setAutoFillBackground(false);
    // Every frame covers the view with opaque pixels, so the widgets underneath need not paint
    // the area again whenever the view changes.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!isAvailable() || presentation_ == Presentation::Offscreen)
        return;
    // A native window for one widget must not make its siblings native too: panels move
    // widgets between parents (and take them down with them) as plain widgets.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    surface_ = new Surface(this);
    surface_->setFormat(format_);
    container_ = QWidget::createWindowContainer(surface_, this);
    container_->setFocusPolicy(Qt::NoFocus);
    // Files dragged over the view go to the first widget up from it that takes drops (the
    // container would hand them to the view's window, which takes none).
    container_->setAcceptDrops(false);
    // The container is not opaque to the widget's own painting: an update of the view still
    // reaches its paint event, which draws the frame.
    container_->setAttribute(Qt::WA_OpaquePaintEvent, false);
    container_->setGeometry(rect());
}

VisualContext::~VisualContext()
{
    // The views delete their textures in their own destructors with the context current.
    if (makeContextCurrent()) {
        frame_.reset();
        context_->doneCurrent();
    }
}

QSurface* VisualContext::drawingSurface() const
{
    if (presentation_ == Presentation::Offscreen)
        return offscreen_.get();
    return surface_ && surface_->handle() ? surface_ : nullptr;
}

bool VisualContext::makeContextCurrent()
{
    QSurface* surface = drawingSurface();
    if (!gl_ || !context_ || !context_->isValid() || !surface)
        return false;
    return context_->makeCurrent(surface);
}

void VisualContext::checkGlError(const char* step) const
{
    if (!gl_)
        return;
    const GLenum code = gl_->glGetError();
    if (code == GL_NO_ERROR)
        return;
    const char* text = glErrorText(code);
    if (*text)
        traxelonTrace("OpenGL error > %s > %s (code: %d)", step, text, static_cast<int>(code));
}

bool VisualContext::event(QEvent* event)
{
    // The pointer over the view is over its window, which shows the widget's cursor.
    if (surface_ && event->type() == QEvent::CursorChange)
        surface_->setCursor(cursor());
    return QWidget::event(event);
}

void VisualContext::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (container_)
        container_->setGeometry(rect());
    viewChanged();
}

bool VisualContext::initializeGL()
{
    if (gl_)
        return true;
    if (contextFailed_ || !isAvailable())
        return false;
    if (presentation_ == Presentation::Offscreen) {
        offscreen_ = std::make_unique<QOffscreenSurface>(screen());
        offscreen_->setFormat(format_);
        offscreen_->create();
    } else if (!surface_ || !surface_->handle() || !surface_->isExposed()) {
        return false;
    }
    QSurface* surface = drawingSurface();
    context_ = std::make_unique<QOpenGLContext>();
    context_->setFormat(format_);
    context_->setScreen(screen());
    if (!surface || !surface->surfaceHandle() || !context_->create() || !context_->makeCurrent(surface)) {
        traxelonTrace("OpenGL context could not be made");
        context_.reset();
        offscreen_.reset();
        contextFailed_ = true;
        return false;
    }
    gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(context_.get());
    if (!gl_ || !gl_->initializeOpenGLFunctions()) {
        gl_ = nullptr;
        context_->doneCurrent();
        context_.reset();
        contextFailed_ = true;
        traxelonTrace("OpenGL 2.1 functions are not available");
        return false;
    }
    const auto* version = reinterpret_cast<const char*>(gl_->glGetString(GL_VERSION));
    glVersion_ = QString::fromLatin1(version ? version : "");
    traxelonTrace("OpenGL ver. %s", version ? version : "");
    // The GL driver may have brought LLVM, which installs its own handler for the file-size
    // signal; a write past the limit must stay a write error.
    nvt::platform::keep_file_size_limit_a_write_error();
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glEnable(GL_TEXTURE_2D);
    gl_->glDisable(GL_LIGHTING);
    gl_->glDisable(GL_BLEND);
    GLint limit = 1024;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    maxTextureSize_ = limit > 0 ? limit : 1024;
    glReady();
    return true;
}

void VisualContext::paintEvent(QPaintEvent* event)
{
    (void)event;
    if (presentation_ == Presentation::Offscreen)
        paintOffscreenFrame();
    else
        renderFrame();
}

void VisualContext::paintOffscreenFrame()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels(qRound(width() * ratio), qRound(height() * ratio));
    if (pixels.isEmpty() || !initializeGL() || !makeContextCurrent())
        return;
    if (!frame_ || frame_->size() != pixels)
        frame_ = std::make_unique<QOpenGLFramebufferObject>(pixels);
    if (!frame_->isValid() || !frame_->bind())
        return;
    if (size() != paintedSize_) {
        paintedSize_ = size();
        setViewport(width(), height());
    }
    gl_->glViewport(0, 0, pixels.width(), pixels.height());
    paintGL();
    // Only the colours count, as on a window without alpha: the frame is made opaque before it
    // is read.
    gl_->glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_TRUE);
    gl_->glClearColor(0.f, 0.f, 0.f, 1.f);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    gl_->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    emit frameDrawn();
    QImage image(pixels, QImage::Format_RGB32);
    gl_->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_BGRA, GL_UNSIGNED_BYTE, image.bits());
    frame_->release();
    image = std::move(image).mirrored();
    image.setDevicePixelRatio(ratio);
    QPainter painter(this);
    painter.drawImage(0, 0, image);
    painter.end();
    emit frameSwapped();
}

void VisualContext::renderFrame()
{
    if (!isVisible() || !surface_ || !surface_->isExposed() || !initializeGL() || !makeContextCurrent())
        return;
    if (size() != paintedSize_) {
        paintedSize_ = size();
        setViewport(width(), height());
    }
    const qreal ratio = surface_->devicePixelRatio();
    gl_->glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
    paintGL();
    emit frameDrawn();
    context_->swapBuffers(surface_);
    emit frameSwapped();
}

void VisualContext::paintGL()
{
    gl_->glClearColor(static_cast<float>(clearColor_.redF()), static_cast<float>(clearColor_.greenF()),
        static_cast<float>(clearColor_.blueF()), 1.f);
    gl_->glClear(GL_COLOR_BUFFER_BIT);
    draw();
}

void VisualContext::setViewport(int w, int h)
{
    if (gl_)
        gl_->glViewport(0, 0, w, h);
    viewportWidth_ = w;
    viewportHeight_ = h;
}
