// Shows the artwork as a person sees it: every picture of the bundle with its path, and a
// sampler of the widgets in the dark grey theme. With --out DIR it shows each page in
// turn, grabs the whole screen into DIR/<page>.png and fails when a shot is blank.
//
//   artwork_gallery                 browse the pages (tabs)
//   artwork_gallery --out DIR       take the screenshots and exit (0 = all shots fine)

#include "base/title_bar.h"
#include "shell/theme_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDirIterator>
#include <QDockWidget>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

namespace {

// The application's title bar over a window that is never shown: the window gives it the title
// and the buttons an ordinary window has, and goes with the bar.
TitleBar* galleryTitleBar(const QString& title, QWidget* parent = nullptr)
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(title);
    auto* bar = new TitleBar(window, parent);
    // The bar takes its window in the constructor, so the window has to exist first and can become
    // the bar's child only now. Passing Qt::Window again keeps it a top-level window instead of a
    // widget drawn inside the bar; deleting the bar then deletes it too.
    window->setParent(bar, Qt::Window);
    return bar;
}

// Hot spots of the cursors, as the views that use them set them.
QPoint hotSpotOf(const QString& path, const QSize& size)
{
    if (path.endsWith(QLatin1String("cursor_grab.png")) || path.endsWith(QLatin1String("cursor_grabbing.png")))
        return { 2, 2 };
    // The centre, rounded down: a 32 x 32 cursor gets (16, 16). The point is in the picture's own
    // pixels, so the caller multiplies it by the zoom for the enlarged copy.
    return { size.width() / 2, size.height() / 2 };
}

/// Paints a set of pictures in columns, each at its own size with its path beside it.
class PictureSheet : public QWidget {
public:
    // The column count must be at least 1, because paintEvent divides the width by it. With zoom 1
    // each picture is drawn once; a larger zoom adds an enlarged copy to its right.
    PictureSheet(QStringList paths, int columns, int zoom = 1, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_paths(std::move(paths))
        , m_columns(columns)
        , m_zoom(zoom)
    {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
        setPalette(p);
    }

protected:
    // Fills the cells left to right, then top to bottom. A row is as high as its tallest picture,
    // so y moves on only when a row is complete. The pictures are loaded from their paths again at
    // each paint, and the sheet keeps no images of its own.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x30, 0x30, 0x30));
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(m_zoom > 1 ? 10 : 11);
        painter.setFont(font);
        const int columnWidth = width() / m_columns;
        int column = 0;
        int y = 8;
        int rowHeight = 0;
        for (const QString& path : m_paths) {
            const QImage image(path);
            const int x = column * columnWidth + 8;
            // The picture at its own size, then enlarged so its pixels can be judged.
            const QSize zoomed = image.size() * m_zoom;
            // Width of the original, a gap of 6 pixels and the enlarged copy. A 16 x 16 picture at
            // zoom 2 needs 16 + 6 + 32 = 54 pixels.
            const int pictureWidth = m_zoom > 1 ? image.width() + 6 + zoomed.width() : image.width();
            // The minimum of 48 x 14 leaves a line of label text enough height beside a tiny
            // picture and keeps the labels of narrow pictures aligned with each other.
            const QRect box(x, y, std::max(pictureWidth, 48), std::max(zoomed.height(), 14));
            painter.drawImage(box.topLeft(), image);
            const QRect zoomRect(box.topLeft() + QPoint(image.width() + 6, 0), zoomed);
            if (m_zoom > 1)
                painter.drawImage(zoomRect, image);
            // A faint outline shows the picture's own extent.
            painter.setPen(QColor(0x55, 0x55, 0x55));
            // Moves the top left corner out by one pixel, so the line runs around the picture and
            // covers none of it. A 16 x 16 picture at (8, 8) fills 8 to 23, and the outline is
            // drawn at 7 and 24.
            painter.drawRect(QRect(box.topLeft(), image.size()).adjusted(-1, -1, 0, 0));
            if (path.startsWith(QLatin1String(":/cursor/"))) {
                const QPoint hot = box.topLeft() + hotSpotOf(path, image.size());
                // The hot spot is scaled with the picture: (2, 2) in the original is marked at (4,
                // 4) in a copy enlarged twice.
                const QPoint zoomHot = zoomRect.topLeft() + hotSpotOf(path, image.size()) * m_zoom;
                painter.setPen(QColor(255, 60, 60));
                for (const QPoint& h : { hot, zoomHot }) {
                    painter.drawLine(h - QPoint(3, 0), h + QPoint(3, 0));
                    painter.drawLine(h - QPoint(0, 3), h + QPoint(0, 3));
                }
            }
            painter.setPen(QColor(0xc8, 0xc8, 0xc8));
            // Drops the leading ":/" of the resource path.
            QString label = path.mid(2);
            label += QStringLiteral("  %1x%2").arg(image.width()).arg(image.height());
            // The label takes what is left of the column. With columns 500 wide and a box of 54,
            // the text starts 71 pixels into the column and is 422 wide, ending 7 pixels before
            // the next one; longer paths wrap.
            painter.drawText(QRect(box.right() + 10, y, columnWidth - box.width() - 24, box.height()),
                Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWrapAnywhere, label);
            // The extra 6 pixels are the gap between this row and the next.
            rowHeight = std::max(rowHeight, box.height() + 6);
            if (++column == m_columns) {
                column = 0;
                y += rowHeight;
                rowHeight = 0;
            }
        }
    }

private:
    QStringList m_paths;
    int m_columns;
    int m_zoom;
};

QStringList bundlePictures()
{
    QStringList out;
    // ":/" is the root of the Qt resource system, so this walks the pictures compiled into the
    // program and not a directory on disk. Qt's own resources live there as well and are left out
    // below.
    QDirIterator it(QStringLiteral(":/"), { QStringLiteral("*.png") }, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.startsWith(QLatin1String(":/qt-project.org")))
            out << path;
    }
    // Sorting gives the sheets a fixed order, so that screenshots of two runs can be compared.
    out.sort();
    return out;
}

QWidget* makeSampler()
{
    // The window has no parent, so the caller has to delete it. It must stay a QMainWindow:
    // makeCloseups() and the menu page in main() cast the returned QWidget back to one without a
    // check, to reach its status bar and menu bar.
    auto* window = new QMainWindow;
    window->setWindowTitle(QStringLiteral("Widget sampler"));
    auto* fileMenu = window->menuBar()->addMenu(QStringLiteral("&File"));
    fileMenu->addAction(QStringLiteral("Open Image..."));
    window->menuBar()->addMenu(QStringLiteral("&Edit"));
    window->menuBar()->addMenu(QStringLiteral("&View"));
    window->menuBar()->addMenu(QStringLiteral("&Help"));

    auto* central = new QWidget;
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    // The outer layout has no margins, so the title bar spans the full width; the grid below it
    // brings its own margins of 12.
    outer->addWidget(galleryTitleBar(QStringLiteral("HDR Zentor 2 - IMG_0001.tif")));
    auto* grid = new QGridLayout;
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    outer->addLayout(grid, 1);

    // Column 0: buttons in their states, check boxes, radio buttons.
    auto* buttons = new QGroupBox(QStringLiteral("Buttons"));
    auto* bl = new QVBoxLayout(buttons);
    auto* normal = new QPushButton(QStringLiteral("Hovered"));
    // main() finds the button by this name to rest the pointer on it, so the two strings must stay
    // equal.
    normal->setObjectName(QStringLiteral("hoverProbe"));
    auto* def = new QPushButton(QStringLiteral("Default"));
    def->setDefault(true);
    auto* checked = new QPushButton(QStringLiteral("Checked"));
    checked->setCheckable(true);
    checked->setChecked(true);
    auto* disabled = new QPushButton(QStringLiteral("Disabled"));
    disabled->setEnabled(false);
    auto* flat = new QPushButton(QIcon(QStringLiteral(":/icons/sources/themes/pref-icon.png")), QStringLiteral("Flat"));
    flat->setFlat(true);
    // The doubled ampersand shows as a single one; a lone "&" would mark a keyboard shortcut
    // instead.
    auto* convert = new QPushButton(QStringLiteral("Convert && save"));
    // The four numbers cut the picture 4 pixels from the top and bottom and 10 from the sides. The
    // corners keep their size while the parts between them stretch to the button.
    convert->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/buttons/blue.png) 4 10 4 "
                                          "10; min-width: 86; max-width: 86; width: 86;"));
    auto* original = new QPushButton(QStringLiteral("Save original"));
    original->setStyleSheet(QStringLiteral("border-image: url(:/stylesheet/sources/themes/buttons/grey.png) 4 10 4 "
                                           "10; min-width: 80; max-width: 80; width: 80;"));
    for (QWidget* w : std::initializer_list<QWidget*> { normal, def, checked, disabled, flat, convert, original })
        bl->addWidget(w);
    grid->addWidget(buttons, 0, 0);

    auto* checks = new QGroupBox(QStringLiteral("Choices"));
    auto* cl = new QVBoxLayout(checks);
    auto* c1 = new QCheckBox(QStringLiteral("Unchecked"));
    auto* c2 = new QCheckBox(QStringLiteral("Checked"));
    c2->setChecked(true);
    auto* c3 = new QCheckBox(QStringLiteral("Partly"));
    c3->setTristate(true);
    c3->setCheckState(Qt::PartiallyChecked);
    auto* c4 = new QCheckBox(QStringLiteral("Disabled, checked"));
    c4->setChecked(true);
    c4->setEnabled(false);
    auto* r1 = new QRadioButton(QStringLiteral("Pure CPU"));
    r1->setChecked(true);
    auto* r2 = new QRadioButton(QStringLiteral("OpenCL GPU"));
    auto* r3 = new QRadioButton(QStringLiteral("Disabled"));
    r3->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*> { c1, c2, c3, c4, r1, r2, r3 })
        cl->addWidget(w);
    grid->addWidget(checks, 1, 0);

    // Column 1: sliders, progress, combo, line edits, spin box.
    auto* inputs = new QGroupBox(QStringLiteral("Sliders and fields"));
    auto* il = new QVBoxLayout(inputs);
    auto* s1 = new QSlider(Qt::Horizontal);
    s1->setRange(0, 58);
    s1->setValue(29);
    auto* s2 = new QSlider(Qt::Horizontal);
    s2->setValue(70);
    s2->setEnabled(false);
    auto* progress = new QProgressBar;
    progress->setValue(62);
    auto* combo = new QComboBox;
    combo->addItems({ QStringLiteral("Full Size"), QStringLiteral("Screen Copy") });
    auto* comboOff = new QComboBox;
    comboOff->addItem(QStringLiteral("Disabled"));
    comboOff->setEnabled(false);
    auto* white = new QLineEdit(QStringLiteral("IMG_0001-0003"));
    auto* red = new QLineEdit(QStringLiteral("C:/no such folder"));
    red->setStyleSheet(QStringLiteral("color: red;"));
    auto* ro = new QLineEdit(QStringLiteral("read only"));
    ro->setReadOnly(true);
    auto* spin = new QSpinBox;
    spin->setValue(95);
    for (QWidget* w : std::initializer_list<QWidget*> { s1, s2, progress, combo, comboOff, white, red, ro, spin })
        il->addWidget(w);
    grid->addWidget(inputs, 0, 1);

    auto* tabs = new QTabWidget;
    tabs->setIconSize(QSize(32, 32));
    tabs->addTab(new QLabel(QStringLiteral("  General settings")),
        QIcon(QStringLiteral(":/icons/sources/themes/settings/general.png")), QStringLiteral("General"));
    tabs->addTab(new QLabel(QStringLiteral("  Export settings")),
        QIcon(QStringLiteral(":/icons/sources/themes/settings/export.png")), QStringLiteral("Export"));
    tabs->addTab(new QLabel(QStringLiteral("  Presets")),
        QIcon(QStringLiteral(":/icons/sources/themes/settings/presets.png")), QStringLiteral("Presets"));
    tabs->addTab(new QLabel(QStringLiteral("  Performance")),
        QIcon(QStringLiteral(":/icons/sources/themes/settings/performance.png")), QStringLiteral("Performance"));
    tabs->setCurrentIndex(1);
    grid->addWidget(tabs, 1, 1);

    // Column 2: table with header and scroll bars, tree, list.
    auto* table = new QTableWidget(40, 3);
    table->setHorizontalHeaderLabels({ QStringLiteral("File"), QStringLiteral("EV"), QStringLiteral("Size") });
    for (int r = 0; r < 40; ++r) {
        // Pads the number to four digits: row 0 becomes IMG_0001.CR2 and row 39 becomes
        // IMG_0040.CR2. The padding also makes the text order the same as the numeric order when
        // the column is sorted.
        table->setItem(r, 0, new QTableWidgetItem(QStringLiteral("IMG_%1.CR2").arg(r + 1, 4, 10, QLatin1Char('0'))));
        // Repeats -2, -1, 0, 1, 2 down the rows.
        table->setItem(r, 1, new QTableWidgetItem(QString::number((r % 5) - 2)));
        table->setItem(r, 2, new QTableWidgetItem(QStringLiteral("5472 x 3648")));
    }
    table->setColumnWidth(0, 260);
    // Sorting is turned on only after the table is filled. With it on, a row could move as soon as
    // its first cell is set, and the cells that follow would land in other rows. The ascending
    // sort then leaves the order unchanged, so the row selected below is IMG_0003.CR2.
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    table->selectRow(2);
    grid->addWidget(table, 0, 2);
    auto* tree = new QTreeWidget;
    tree->setHeaderLabels({ QStringLiteral("Tag"), QStringLiteral("Value") });
    // Giving the tree or another item as parent inserts the new item and hands over its ownership,
    // which is why the results of the plain new expressions below need not be kept.
    auto* exif = new QTreeWidgetItem(tree, { QStringLiteral("EXIF") });
    new QTreeWidgetItem(exif, { QStringLiteral("Make"), QStringLiteral("Canon") });
    new QTreeWidgetItem(exif, { QStringLiteral("Exposure"), QStringLiteral("1/125") });
    new QTreeWidgetItem(tree, { QStringLiteral("IPTC") });
    exif->setExpanded(true);
    grid->addWidget(tree, 1, 2);

    window->setCentralWidget(central);
    auto* dock = new QDockWidget(QStringLiteral("HDR Tools"), window);
    auto* dockContent = new QWidget;
    auto* dl = new QVBoxLayout(dockContent);
    for (const char* bar : { "titlebar/titlebar_open", "operationTitlebar/operationTitlebar_close",
             "operationTitlebar/selectTitlebar_open", "operationTitlebar/disableTitlebar_close" }) {
        // Shows only the last part of the path: "titlebar/titlebar_open" is labelled
        // "titlebar_open". The full string is used below to build the picture's resource path.
        auto* l = new QLabel(QStringLiteral(" %1").arg(QString::fromLatin1(bar).section(QLatin1Char('/'), -1)));
        l->setFixedHeight(22);
        l->setStyleSheet(
            QStringLiteral("border-image: url(:/icons/sources/themes/%1.png); color: white;").arg(QLatin1String(bar)));
        dl->addWidget(l);
    }
    dl->addStretch(1);
    dock->setWidget(dockContent);
    dock->setMinimumWidth(280);
    window->addDockWidget(Qt::RightDockWidgetArea, dock);

    auto* status = window->statusBar();
    // Permanent widgets line up in the order they are added, so the order of the calls below is
    // the order of the buttons on the bar.
    auto addStatusButton = [status](const char* icon) {
        auto* b = new QPushButton(QIcon(QString::fromLatin1(icon)), QString());
        b->setFixedSize(26, 26);
        b->setFlat(true);
        status->addPermanentWidget(b);
    };
    addStatusButton(":/statusbar/sources/themes/statusbar/profile.png");
    addStatusButton(":/statusbar/sources/themes/statusbar/bandw.png");
    addStatusButton(":/pipette/sources/themes/pipette/bright.png");
    addStatusButton(":/statusbar/sources/themes/statusbar/to0.png");
    addStatusButton(":/icons/sources/themes/minusicon.png");
    auto* brightness = new QSlider(Qt::Horizontal);
    brightness->setFixedWidth(150);
    brightness->setRange(0, 58);
    brightness->setValue(29);
    status->addPermanentWidget(brightness);
    addStatusButton(":/statusbar/sources/themes/statusbar/plus.png");
    // The stretch factor of 1 lets this label take the spare width, while the widgets around it
    // keep their own size.
    status->addPermanentWidget(new QLabel(QStringLiteral("5472 x 3648")), 1);
    addStatusButton(":/statusbar/sources/themes/statusbar/toscreen.png");
    addStatusButton(":/icons/sources/themes/plusicon.png");
    addStatusButton(":/statusbar/sources/themes/statusbar/1x1.png");
    status->addPermanentWidget(new QLabel(QStringLiteral("100%")));
    return window;
}

// The start screen's panel in its ring of shadows, with its title, big buttons and logo.
QWidget* makeWelcome()
{
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("Welcome screen"));
    auto* grid = new QGridLayout(page);
    grid->setSpacing(0);
    // The outer rows and columns take all the spare space, which keeps the panel and its shadow in
    // the middle of the page at any window size.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(5, 1);
    // The nine cells around and including the panel. The null entry in the middle is skipped by
    // the loop, since that cell belongs to the panel.
    const char* ring[][3] = { { "lt", "ct", "rt" }, { "lc", nullptr, "rc" }, { "lb", "cb", "rb" } };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (!ring[r][c])
                continue;
            auto* l = new QLabel;
            l->setPixmap(QPixmap(QStringLiteral(":/icons/sources/themes/shadow/shadow_%1.png").arg(ring[r][c])));
            // Lets the edge pieces stretch along the sides of the panel, whose fixed size sets the
            // middle row and column of the grid.
            l->setScaledContents(true);
            // The ring fills rows 1 to 3 and columns 2 to 4, so its empty middle is row 2, column
            // 3, where the panel is added at the end. The two places must be changed together.
            grid->addWidget(l, r + 1, c + 2);
        }
    }
    auto* panel = new QWidget;
    panel->setFixedSize(650, 480);
    panel->setStyleSheet(QStringLiteral("background-color: rgb(71,71,71);"));
    auto* pl = new QGridLayout(panel);
    pl->setContentsMargins(15, 20, 15, 15);
    auto* title = new QLabel;
    title->setPixmap(QPixmap(QStringLiteral(":/welcome/res/welcome/hdr-zentor-title.png")));
    title->setAlignment(Qt::AlignCenter);
    pl->addWidget(title, 0, 0, 1, 3);
    pl->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 0);
    const char* big[][2] = { { "openfile-icon-48x48", "Open Image..." },
        { "merge-icon-48x48", "Create/Merge a new HDR Image..." }, { "slideshow-48x48", "Play Slideshow..." } };
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(
            QIcon(QStringLiteral(":/welcome/res/welcome/%1.png").arg(big[i][0])), QString::fromLatin1(big[i][1]));
        b->setFlat(true);
        b->setIconSize(QSize(48, 48));
        b->setMaximumSize(516, 80);
        b->setStyleSheet(QStringLiteral("text-align: left; font-size: 16px;"));
        // The three buttons take rows 2 to 4. The dividing line and the recent files start in row
        // 2 as well but span four rows, down to row 5, whose stretch pushes the links and the logo
        // in row 6 to the bottom.
        pl->addWidget(b, 2 + i, 0);
    }
    auto* line = new QFrame;
    line->setFixedWidth(2);
    line->setStyleSheet(QStringLiteral("border-image: url(:/welcome/res/welcome/line.png);"));
    pl->addWidget(line, 2, 1, 4, 1);
    auto* recent = new QVBoxLayout;
    recent->addWidget(new QLabel(QStringLiteral("Recent files:")));
    for (const char* f : { "IMG_0001.tif", "hdr-IMG_0002-0004.qoz", "church.jpg" }) {
        auto* b = new QPushButton(QString::fromLatin1(f));
        b->setFlat(true);
        b->setStyleSheet(QStringLiteral("QPushButton { text-align: left; }"));
        recent->addWidget(b);
    }
    recent->addStretch(1);
    pl->addLayout(recent, 2, 2, 4, 1);
    pl->setRowStretch(5, 1);
    auto* links = new QVBoxLayout;
    for (const char* t : { "Getting started", "Tutorials", "Homepage" }) {
        auto* l = new QLabel(QStringLiteral("<a style=\"color:#14b0d4\" href=\"#\">%1</a>").arg(QLatin1String(t)));
        links->addWidget(l);
    }
    pl->addLayout(links, 6, 0);
    auto* logo = new QLabel;
    logo->setPixmap(QPixmap(QStringLiteral(":/welcome/res/welcome/nvt-logo.png")));
    pl->addWidget(logo, 6, 2, Qt::AlignRight | Qt::AlignBottom);
    grid->addWidget(panel, 2, 3);
    return page;
}

// Close-ups, three times enlarged, of the small controls: the title bar with its 14 x 14
// buttons, document tabs with their close buttons, and the status bar's buttons.
QWidget* makeCloseups(QWidget* sampler)
{
    // Takes its pictures while the page is being built, so the theme must already be applied and
    // the sampler already have its size. The page keeps only enlarged pixmaps and does not need
    // the sampler afterwards.
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("Close-ups (x3)"));
    auto* layout = new QVBoxLayout(page);
    // Gives the widget a fixed width and its preferred height, then renders it into a pixmap,
    // which grab() can do for a widget that is not on screen. The fast transformation repeats
    // pixels instead of blending them, so a shot 420 wide becomes 1260 wide with hard edges.
    auto addShot = [layout](QWidget* w, int width) {
        w->resize(width, w->sizeHint().height());
        w->ensurePolished();
        QPixmap shot = w->grab();
        auto* l = new QLabel;
        l->setPixmap(shot.scaled(shot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        layout->addWidget(l);
    };
    auto* titleHost = new QWidget(page);
    // The hosts belong to the page only so that they are deleted with it. They are in no layout
    // and are hidden explicitly, otherwise they would appear over the enlarged shots when the page
    // is shown.
    titleHost->hide();
    auto* tl = new QVBoxLayout(titleHost);
    tl->setContentsMargins(0, 0, 0, 0);
    auto* bar = galleryTitleBar(QStringLiteral("HDR Zentor 2"));
    tl->addWidget(bar);
    addShot(titleHost, 420);
    auto* dockBar = galleryTitleBar(QStringLiteral("Presets"), page);
    // The name is set before the shot is taken, since style-sheet rules can select a widget by its
    // object name.
    dockBar->setObjectName(QStringLiteral("DockTitleBar"));
    dockBar->hide();
    addShot(dockBar, 420);

    auto* tabs = new QTabBar(page);
    tabs->hide();
    for (const char* name : { "IMG_0001.tif", "*church.jpg" }) {
        const int i = tabs->addTab(QString::fromLatin1(name));
        auto* close = new QPushButton;
        close->setObjectName(QStringLiteral("CloseButton"));
        // A leading "*" stands for a document with changes; its close button gets a picture of its
        // own through a rule on the button itself.
        if (name[0] == '*')
            close->setStyleSheet(
                QStringLiteral("#CloseButton {image: url(:/stylesheet/sources/themes/tab/close-edited.png);}"));
        tabs->setTabButton(i, QTabBar::LeftSide, close);
    }
    addShot(tabs, 420);
    // Valid only for a window made by makeSampler(). The shot covers the left 420 pixels of the
    // status bar, the same width as the other close-ups.
    auto* status = static_cast<QMainWindow*>(sampler)->statusBar();
    const QPixmap statusShot = status->grab(QRect(0, 0, 420, status->height()));
    auto* sl = new QLabel;
    sl->setPixmap(statusShot.scaled(statusShot.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    layout->addWidget(sl);
    layout->addStretch(1);
    return page;
}

// A shot is not blank when it holds a fair number of distinct colours.
int distinctColours(const QImage& image)
{
    // Looks at every second pixel in both directions, a quarter of the image: 518400 samples for
    // 1920 x 1080. The conversion drops the alpha channel, so equal colours with different alpha
    // count once. A null image has no rows and gives 0, a plain fill gives 1.
    QSet<QRgb> colours;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < rgb.height(); y += 2)
        for (int x = 0; x < rgb.width(); x += 2)
            colours.insert(rgb.pixel(x, y));
    return int(colours.size());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString outDir;
    // Stops one short of the last argument so that argv[i + 1] exists. An "--out" at the very end
    // is therefore not seen, and the program opens the tabs instead. If the option is repeated,
    // the last directory counts.
    for (int i = 1; i + 1 < argc; ++i)
        if (QLatin1String(argv[i]) == QLatin1String("--out"))
            outDir = QString::fromLocal8Bit(argv[i + 1]);

    // The theme comes before the widgets, because makeCloseups() grabs its shots during
    // construction and would otherwise keep the unstyled look.
    ThemeManager theme;
    theme.themeChanged(ThemeManager::k_dark_gray_theme);

    const QStringList all = bundlePictures();
    QStringList sheetPictures, small, large;
    for (const QString& p : all) {
        const QImage image(p);
        // Size is tested first, so a style-sheet picture over the limits also goes to the large
        // sheet. A 64 x 32 picture still counts as small, while 100 x 20 is large. The small ones
        // are then split by path.
        if (image.height() > 32 || image.width() > 64)
            large << p;
        else if (p.startsWith(QLatin1String(":/stylesheet/")))
            sheetPictures << p;
        else
            small << p;
    }
    auto* styleSheet = new PictureSheet(sheetPictures, 3, 2);
    styleSheet->setWindowTitle(QStringLiteral("Artwork: style-sheet pictures"));
    auto* smallSheet = new PictureSheet(small, 3, 2);
    smallSheet->setWindowTitle(QStringLiteral("Artwork: icons, cursors and badges"));
    auto* largeSheet = new PictureSheet(large, 2);
    largeSheet->setWindowTitle(QStringLiteral("Artwork: large pictures"));
    QWidget* sampler = makeSampler();
    // Must come before makeCloseups(), which grabs part of the sampler's status bar at the size it
    // has then.
    sampler->resize(1560, 1140);
    QWidget* welcome = makeWelcome();
    QWidget* closeups = makeCloseups(sampler);

    if (outDir.isEmpty()) {
        // The tab widget takes ownership of the six pages and deletes them when it goes out of
        // scope. That is why this branch returns without the deletes at the end of main().
        QTabWidget tabs;
        tabs.addTab(styleSheet, QStringLiteral("Style sheet"));
        tabs.addTab(smallSheet, QStringLiteral("Icons"));
        tabs.addTab(largeSheet, QStringLiteral("Large pictures"));
        tabs.addTab(sampler, QStringLiteral("Widgets"));
        tabs.addTab(welcome, QStringLiteral("Welcome"));
        tabs.addTab(closeups, QStringLiteral("Close-ups"));
        tabs.resize(1600, 1000);
        tabs.show();
        return app.exec();
    }

    // One screenshot. The prepare step runs right after the window is shown, the late step after
    // the first wait, when the window has its final place on the screen; an empty function skips
    // its step. A widget may appear on several pages, as the sampler does.
    struct Page {
        const char* name;
        QWidget* widget;
        std::function<void()> prepare;
        std::function<void()> late = {}; // after the window is up, just before the shot
    };
    // Declared outside the table because the menu page sets it through a reference and the loop
    // hides the menu after the shot. It stays null until that page is reached. The sampler is its
    // parent and deletes it.
    QMenu* openMenu = nullptr;
    const Page pages[] = {
        { "pictures-stylesheet", styleSheet, {} },
        { "pictures-icons", smallSheet, {} },
        { "pictures-large", largeSheet, {} },
        { "widgets-dark", sampler, {},
            [&] {
                // Rest the pointer on the first button: it shows its hover state and a tool tip.
                auto* normal = sampler->findChild<QPushButton*>(QStringLiteral("hoverProbe"));
                // The global position is right only once the window is mapped and placed, so this
                // belongs in the late step.
                const QPoint at = normal->mapToGlobal(normal->rect().center());
                QCursor::setPos(at);
                QCoreApplication::processEvents();
                // The display time of 60000 ms is far longer than the half second waited before
                // the shot, so the tip is still up when the screen is grabbed.
                QToolTip::showText(
                    at + QPoint(8, 16), QStringLiteral("Display Brightness Up/Down"), normal, QRect(), 60000);
            } },
        { "welcome", welcome, {} },
        { "closeups", closeups, {} },
        { "widgets-menu", sampler,
            [&] {
                auto* bar = static_cast<QMainWindow*>(sampler)->menuBar();
                openMenu = new QMenu(sampler);
                openMenu->addAction(QStringLiteral("Open Image...\tCtrl+O"));
                openMenu->addAction(QIcon(QStringLiteral(":/icons/sources/themes/settings/exportbutton.png")),
                    QStringLiteral("Save As...\tCtrl+Shift+S"));
                auto* a = openMenu->addAction(QStringLiteral("Show Presets"));
                a->setCheckable(true);
                a->setChecked(true);
                openMenu->addSeparator();
                openMenu->addMenu(QStringLiteral("Recent Files"))->addAction(QStringLiteral("IMG_0001.tif"));
                auto* off = openMenu->addAction(QStringLiteral("Paste"));
                off->setEnabled(false);
                // popup() returns at once, so the loop can go on to the wait and the shot; exec()
                // would block here until someone closed the menu.
                openMenu->popup(bar->mapToGlobal(QPoint(0, bar->height())));
                // Index 1 is the "Save As..." entry, shown highlighted as if the pointer were on
                // it.
                openMenu->setActiveAction(openMenu->actions().at(1));
            } },
    };

    int failures = 0;
    for (const Page& page : pages) {
        // Leaves 20 pixels free at the sides and the bottom and 40 at the top. An available area
        // of 1920 x 1080 gives a window of 1880 x 1020.
        page.widget->setGeometry(QGuiApplication::primaryScreen()->availableGeometry().adjusted(20, 40, -20, -20));
        page.widget->show();
        page.widget->raise();
        page.widget->activateWindow();
        if (page.prepare)
            page.prepare();
        // Let the window manager map and the widgets paint.
        QEventLoop wait;
        // A local event loop waits 1.2 seconds while events are still handled. A plain sleep would
        // hold up the very painting it is waiting for.
        QTimer::singleShot(1200, &wait, &QEventLoop::quit);
        wait.exec();
        if (page.late) {
            page.late();
            QEventLoop settle;
            QTimer::singleShot(500, &settle, &QEventLoop::quit);
            settle.exec();
        }
        // Grabs the whole screen and not the page's widget, because the menu and the tool tip are
        // windows of their own and would be absent from a grab of the widget.
        const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        const QString file = outDir + QStringLiteral("/%1.png").arg(QLatin1String(page.name));
        const int colours = distinctColours(shot);
        const bool saved = shot.save(file);
        std::printf("%s: %dx%d, %d colours%s\n", qPrintable(file), shot.width(), shot.height(), colours,
            saved ? "" : " (not saved)");
        // A flat or nearly flat picture has fewer than 16 sampled colours and counts as blank. A
        // failed page is only counted, so the remaining pages are still shot.
        if (!saved || shot.isNull() || colours < 16)
            ++failures;
        if (openMenu)
            openMenu->hide();
        QToolTip::hideText();
        // Clears the screen for the next page; the sampler is shown again later for the menu.
        page.widget->hide();
    }
    // These pages never got a parent in this branch, so they are deleted by hand, and while the
    // QApplication still exists, as widgets require.
    delete styleSheet;
    delete smallSheet;
    delete largeSheet;
    delete sampler;
    delete welcome;
    delete closeups;
    return failures ? 1 : 0;
}

#include "artwork_gallery.moc"
