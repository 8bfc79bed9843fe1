/*
 * Builds the start page in its constructor: a fixed panel framed by shadow pictures, holding three
 * action buttons, a column of recent files and three links. Button clicks leave as signals,
 * carrying either the state of the Alt key or the path stored in the clicked button. Links go
 * through openUrl, except the tutorial link, which shows the shipped manual.
 * slotNewRecentFilesList() rebuilds the recent-file buttons in full, relying on recentFileButtons_
 * to track them and on a spacer that stays last in their layout.
 */
#include "shell/welcome_widget.h"

#include "shell/update_check.h"
#include "shell/user_manual.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// The first place takes the address and the second the visible text. Both are filled by one arg()
// call, so a sequence such as %1 inside the address is not replaced in turn.
const char k_link_template[] = "<a href=\"%1\"><span style=\"font-family:'Arial'; font-size:10pt; "
                               "text-decoration: underline; color:#207e94;\">%2</span></a>";

QLabel* shadow(QWidget* parent, const char* name, const char* picture)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setPixmap(QPixmap(QString::fromLatin1(picture)));
    // The picture stretches to whatever size its grid cell has, so the edge pieces follow the
    // length of the panel's sides.
    label->setScaledContents(true);
    return label;
}

QPushButton* bigButton(QWidget* parent, const char* name, const char* icon, const QString& text)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    // With a fixed policy the button keeps the size its text and icon ask for, up to the maximum
    // set below.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMinimumSize(0, 0);
    button->setMaximumSize(516, 80);
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(48, 48));
    button->setText(text);
    return button;
}

} // namespace

WelcomeWidget::WelcomeWidget(QWidget* parent)
    : QWidget(parent)
    , openUrl([](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("WelcomeWidgetClass"));
    resize(711, 530);
    setWindowTitle(tr("StartUpWidget"));

    // The panel sits at row 2, column 3, with the shadow pictures in the eight cells around it.
    // The expanding spacers in rows 0 and 4 and in columns 0 and 5 share the spare room, which
    // keeps the panel near the middle as the widget grows.
    auto* outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_2"));
    outer->setSpacing(0);
    // Only the left margin is replaced; the other three keep the values of the current style.
    const QMargins margins = outer->contentsMargins();
    outer->setContentsMargins(9, margins.top(), margins.right(), margins.bottom());
    outer->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 3);
    outer->addWidget(shadow(this, "label_16", ":/icons/sources/themes/shadow/shadow_lt.png"), 1, 2);
    outer->addWidget(shadow(this, "label_14", ":/icons/sources/themes/shadow/shadow_ct.png"), 1, 3);
    outer->addWidget(shadow(this, "label_17", ":/icons/sources/themes/shadow/shadow_rt.png"), 1, 4);
    outer->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 0);
    outer->addWidget(shadow(this, "label_12", ":/icons/sources/themes/shadow/shadow_lc.png"), 2, 2);
    outer->addWidget(shadow(this, "label_15", ":/icons/sources/themes/shadow/shadow_rc.png"), 2, 4);
    outer->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 5);
    outer->addWidget(shadow(this, "label_13", ":/icons/sources/themes/shadow/shadow_lb.png"), 3, 2);
    outer->addWidget(shadow(this, "label_9", ":/icons/sources/themes/shadow/shadow_cb.png"), 3, 3);
    outer->addWidget(shadow(this, "label_18", ":/icons/sources/themes/shadow/shadow_rb.png"), 3, 4);
    outer->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 4, 3);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("recentFilesList"));
    panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A fixed 650 x 480 panel (the wider minimum wins over the narrower maximum).
    panel->setMinimumSize(650, 480);
    panel->setMaximumSize(650, 480);
    // A rule without a selector also reaches the panel's children, so they take the same
    // background unless they have a rule of their own.
    panel->setStyleSheet(QStringLiteral("background-color: rgb(71,71,71);"));
    outer->addWidget(panel, 2, 3);

    auto* grid = new QGridLayout(panel);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setSpacing(6);
    grid->setContentsMargins(15, 20, 15, 15);

    auto* title = new QLabel(panel);
    title->setObjectName(QStringLiteral("label"));
    title->setPixmap(QPixmap(QStringLiteral(":/welcome/res/welcome/hdr-zentor-title.png")));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSize(40);
    title->setFont(titleFont);
    grid->addWidget(title, 0, 0, 1, 3);
    grid->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0, 1, 3);

    // The button's width follows its text, so the trailing spaces widen it. They are also part of
    // the text that translations are looked up by, so changing their number loses the translation.
    pushButtonOpen_ = bigButton(panel, "pushButtonOpen", ":/welcome/res/welcome/openfile-icon-48x48.png",
        tr("Open Image...                                   "));
    pushButtonMergeHDR_ = bigButton(panel, "pushButtonMergeHDR", ":/welcome/res/welcome/merge-icon-48x48.png",
        tr("Create/Merge a new HDR Image..."));
    pushButtonSlideShow_ = bigButton(panel, "pushButtonSlideShow", ":/welcome/res/welcome/slideshow-48x48.png",
        tr("Play Slideshow...                               "));
    grid->addWidget(pushButtonOpen_, 2, 0, Qt::AlignLeft);
    grid->addWidget(pushButtonMergeHDR_, 3, 0, Qt::AlignLeft);
    grid->addWidget(pushButtonSlideShow_, 4, 0, Qt::AlignLeft);

    auto* line = new QFrame(panel);
    line->setObjectName(QStringLiteral("m_verticalline"));
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setLineWidth(1);
    line->setMinimumSize(2, 0);
    line->setMaximumSize(2, 1677721);
    line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Minimum);
    line->setStyleSheet(QStringLiteral("border-image: url(:/welcome/res/welcome/line.png);"));
    // The line covers rows 2 to 5, beside the three buttons and the spacer below them. The recent
    // files column spans the same rows on its other side.
    grid->addWidget(line, 2, 1, 4, 1);

    auto* recentColumn = new QVBoxLayout;
    recentColumn->setObjectName(QStringLiteral("verticalLayout"));
    recentColumn->setSpacing(6);
    auto* recentTitle = new QLabel(tr("Recent files:"), panel);
    recentTitle->setObjectName(QStringLiteral("label_4"));
    recentTitle->setMinimumWidth(295);
    QFont recentFont = recentTitle->font();
    recentFont.setPointSize(12);
    recentTitle->setFont(recentFont);
    recentTitle->setIndent(10);
    recentColumn->addWidget(recentTitle);
    recentFilesLayout_ = new QVBoxLayout;
    recentFilesLayout_->setObjectName(QStringLiteral("recentFilesLayout"));
    recentFilesLayout_->setSpacing(6);
    recentFilesLayout_->setContentsMargins(20, 0, 0, 0);
    // This spacer takes the free height and so pushes the file buttons to the top. It has to
    // remain the last item, because addRecentFileButton() inserts just before it.
    recentFilesLayout_->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    recentColumn->addLayout(recentFilesLayout_);
    grid->addLayout(recentColumn, 2, 2, 4, 1);

    // Row 5 absorbs the spare height, which keeps the action buttons together above and the links
    // and logo at the bottom in row 6.
    grid->addItem(new QSpacerItem(20, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 5, 0);

    auto* links = new QVBoxLayout;
    links->setObjectName(QStringLiteral("linkLayout"));
    links->setSpacing(6);
    labelGettingStarted_ = new QLabel(panel);
    labelGettingStarted_->setObjectName(QStringLiteral("labelGettingStarted"));
    labelTutorials_ = new QLabel(panel);
    labelTutorials_->setObjectName(QStringLiteral("labelTutorials"));
    labelTutorials_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelHomepage_ = new QLabel(panel);
    labelHomepage_->setObjectName(QStringLiteral("labelHomepage"));
    links->addWidget(labelGettingStarted_);
    links->addWidget(labelTutorials_);
    links->addWidget(labelHomepage_);
    links->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    grid->addLayout(links, 6, 0);

    auto* logo = new QLabel(panel);
    logo->setObjectName(QStringLiteral("label_11"));
    logo->setPixmap(QPixmap(QStringLiteral(":/welcome/res/welcome/nvt-logo.png")));
    grid->addWidget(logo, 6, 2);

    // The site's base address is the one setting the update check also reads.
    const QString site = UpdateCheck::siteAddress().toString();
    // The site address ends with a slash, so the paths follow it directly. The links are composed
    // once, here; a later change of the setting does not reach a widget that already exists.
    const QString homepage = QStringLiteral("%1redirect.php?go=Homepage").arg(site);
    const QString gettingStarted = QStringLiteral("%1%2").arg(site, QStringLiteral("video-tutorials"));
    const QString linkTemplate = QString::fromLatin1(k_link_template);
    labelGettingStarted_->setText(linkTemplate.arg(gettingStarted, tr("Getting Started")));
    // The address serves only to make the text a link: slotTutorial() ignores it.
    labelTutorials_->setText(linkTemplate.arg(QStringLiteral("%1redirect.php?go=Tutorials").arg(site), tr("Tutorial")));
    labelHomepage_->setText(linkTemplate.arg(homepage, tr("Homepage")));

    connect(pushButtonOpen_, &QPushButton::clicked, this, &WelcomeWidget::slotFileOpenEx);
    connect(pushButtonMergeHDR_, &QPushButton::clicked, this, &WelcomeWidget::slotFileMerge);
    connect(pushButtonSlideShow_, &QPushButton::clicked, this, &WelcomeWidget::slotSlideShow);
    // The labels do not open external links themselves, which is the default, so a click arrives
    // as linkActivated and the slots decide what happens.
    connect(labelGettingStarted_, &QLabel::linkActivated, this, &WelcomeWidget::slotLink);
    connect(labelTutorials_, &QLabel::linkActivated, this, &WelcomeWidget::slotTutorial);
    connect(labelHomepage_, &QLabel::linkActivated, this, &WelcomeWidget::slotLink);
}

WelcomeWidget::~WelcomeWidget() = default;

bool WelcomeWidget::isWelcomeEnabled()
{
    // An unset value counts as true, so the page is enabled until the setting says otherwise.
    return QSettings().value(QStringLiteral("Settings/ShowWelcome"), true).toBool();
}

bool WelcomeWidget::isSpecialKeyPressed()
{
    // Read at the click: no application-wide key filter (which would take Alt away from menus and
    // could keep a stale state after Alt+Tab).
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::AltModifier);
}

void WelcomeWidget::slotNewRecentFilesList(const QStringList& list)
{
    // The old buttons go first, so the column matches the new list exactly, in its order, and an
    // empty list leaves just the spacer.
    clearRecentFileButtons();
    for (const QString& path : list) {
        const QFileInfo file(path);
        // A path that is empty or ends with a slash has no file name and would give a button
        // without text.
        if (!file.fileName().isEmpty())
            addRecentFileButton(file);
    }
}

void WelcomeWidget::addRecentFileButton(const QFileInfo& file)
{
    auto* button = new QPushButton(this);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(QFileIconProvider().icon(file));
    // The full path is kept in a property because the visible text is only the file name and may
    // be shortened. slotFileOpen() reads it under the same key, so the two must change together.
    button->setProperty("File Path", file.filePath());
    button->setText(file.fileName());
    // The position just before the spacer keeps the list's order: with the spacer alone, count()
    // is 1 and the button goes to 0; with two buttons present, count() is 3 and it goes to 2. The
    // layout also makes the panel the button's parent.
    recentFilesLayout_->insertWidget(recentFilesLayout_->count() - 1, button);
    recentFileButtons_.append(button);
    connect(button, &QPushButton::clicked, this, &WelcomeWidget::slotFileOpen);

    const QString name = file.fileName();
    // Long names keep both ends, so the extension usually stays readable: a name of 40 characters
    // becomes 15 + 3 + 15 = 33, while one of 31 is shown whole.
    if (name.size() > 31)
        button->setText(name.left(15) + QStringLiteral("...") + name.right(15));
    // The icon's width is taken off the total; an icon 16 pixels wide leaves a button of 253.
    button->setFixedWidth(269 - button->iconSize().width());
    button->setFixedHeight(20);
}

void WelcomeWidget::clearRecentFileButtons()
{
    for (QPushButton* button : std::as_const(recentFileButtons_)) {
        // Only the tracked buttons are taken out. The spacer stays, so the insert position used
        // for the next list remains valid.
        recentFilesLayout_->removeWidget(button);
        delete button;
    }
    // The pointers are dangling after the loop and must not survive into the next call.
    recentFileButtons_.clear();
}

void WelcomeWidget::slotLink(const QString& link)
{
    openUrl(QUrl(link));
}

void WelcomeWidget::slotFileOpen()
{
    // sender() is null when the slot is called directly instead of through a signal; nothing is
    // emitted then.
    if (auto* button = qobject_cast<QPushButton*>(sender()))
        emit signalFileOpen(button->property("File Path").toString());
}

void WelcomeWidget::slotFileOpenEx()
{
    // A bool argument selects a different overload from the one slotFileOpen() uses, which carries
    // a path. Here no file has been chosen yet, so only the Alt state is passed on.
    emit signalFileOpen(isSpecialKeyPressed());
}

void WelcomeWidget::slotFileMerge()
{
    emit signalFileMerge(isSpecialKeyPressed());
}

void WelcomeWidget::slotSlideShow()
{
    emit signalSlideShow(isSpecialKeyPressed());
}

// Passing this widget ties a newly created manual window to the window the page is in, so the
// manual is deleted along with it.
void WelcomeWidget::slotTutorial(const QString& link)
{
    (void)link;
    // The same manual and place as Help > Tutorial.
    openUserManual(this, QLatin1String(k_tutorial_section));
}
