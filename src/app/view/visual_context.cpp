#include "view/visual_context.h"

#include "base/traxelon_trace.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QOpenGLVersionFunctionsFactory>
#include <QResizeEvent>
#include <QSurfaceFormat>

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

VisualContext::VisualContext(QWidget* parent)
    : QOpenGLWidget(parent)
{
    if (parent) {
        viewportWidth_ = parent->width();
        viewportHeight_ = parent->height();
    }
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setSwapInterval(0);
    format.setDepthBufferSize(0);
    format.setAlphaBufferSize(8);
    setFormat(format);
    setAutoFillBackground(false);
    // Every frame covers the whole view with opaque pixels, so the widgets underneath need not
    // paint the area again whenever the view changes.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

VisualContext::~VisualContext()
{
    // The views delete their textures in their own destructors with the context current.
    makeContextCurrent();
}

bool VisualContext::makeContextCurrent()
{
    if (!gl_ || !context() || !context()->isValid())
        return false;
    makeCurrent();
    return true;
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

void VisualContext::resizeEvent(QResizeEvent* event)
{
    QOpenGLWidget::resizeEvent(event);
    viewChanged();
}

void VisualContext::initializeGL()
{
    gl_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_1>(context());
    if (!gl_ || !gl_->initializeOpenGLFunctions()) {
        gl_ = nullptr;
        traxelonTrace("OpenGL 2.1 functions are not available");
        return;
    }
    const auto* version = reinterpret_cast<const char*>(gl_->glGetString(GL_VERSION));
    glVersion_ = QString::fromLatin1(version ? version : "");
    traxelonTrace("OpenGL ver. %s", version ? version : "");
    gl_->glDisable(GL_DEPTH_TEST);
    gl_->glEnable(GL_TEXTURE_2D);
    gl_->glDisable(GL_LIGHTING);
    gl_->glDisable(GL_BLEND);
    GLint limit = 1024;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    maxTextureSize_ = limit > 0 ? limit : 1024;
    glReady();
}

void VisualContext::resizeGL(int w, int h)
{
    setViewport(w, h);
}

void VisualContext::paintGL()
{
    if (!gl_)
        return;
    gl_->glClearColor(static_cast<float>(clearColor_.redF()), static_cast<float>(clearColor_.greenF()),
        static_cast<float>(clearColor_.blueF()), 1.f);
    gl_->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw();
}

void VisualContext::setViewport(int w, int h)
{
    if (gl_)
        gl_->glViewport(0, 0, w, h);
    viewportWidth_ = w;
    viewportHeight_ = h;
}
