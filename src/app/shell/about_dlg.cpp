/*
 * Builds and runs a modal information box. The constructor lays out the labels with provisional
 * texts, then sets their font, the real texts and the connections, and applies the style sheet
 * last. The static helpers compose the version lines and the licence address without a dialog, so
 * they can be called on their own. showAbout() is the complete path: construct, frame, run,
 * destroy.
 */
#include "shell/about_dlg.h"

#include "base/custom_frame.h"

#include "runtime/process_values.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr char k_bit_text[] = "64-bit";
constexpr char k_label_style[] = "font-size: 10px;";

} // namespace

QString AboutDlg::versionLine(const QString& appName, const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // The form of arg() with several strings fills the markers in one pass, so a percent sign and
    // digit inside the application name is not taken for a marker.
    if (parts.size() == 4)
        return tr("%1 %2 version %3.%4.%5, build %6")
            .arg(appName, QLatin1String(k_bit_text), parts[0], parts[1], parts[2], parts[3]);
    return tr("%1 %2 version %3").arg(appName, QLatin1String(k_bit_text), version);
}

QString AboutDlg::libraryLine(const QString& coreVersion)
{
    return tr("<qt>Lumivex &trade; Core Library version %1</qt>").arg(coreVersion);
}

QUrl AboutDlg::licenseUrl()
{
    return QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/license_en.pdf"));
}

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("About"));
    resize(660, 480);
    setMinimumSize(660, 450);
    setMaximumSize(683, 620);
    setContextMenuPolicy(Qt::NoContextMenu);

    // Constructed with the dialog, this layout becomes the dialog's own; the others are made
    // without a parent and get their owner when they are added to a layout.
    auto* top = new QHBoxLayout(this);
    top->setObjectName(QStringLiteral("horizontalLayout_3"));
    auto* column = new QVBoxLayout();
    column->setObjectName(QStringLiteral("verticalLayout_4"));
    top->addLayout(column);

    auto* product = new QLabel(this);
    product->setObjectName(QStringLiteral("product"));
    product->setPixmap(QPixmap(QStringLiteral(":/images/res/about/product_tm.png")));
    product->setAlignment(Qt::AlignCenter);
    column->addWidget(product);

    auto* grid = new QGridLayout();
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    column->addLayout(grid);

    const QFont labelFont(QStringLiteral("Arial"), 10);
    auto* lines = new QVBoxLayout();
    lines->setObjectName(QStringLiteral("verticalLayout"));
    labelVersion_ = new QLabel(QStringLiteral("Version"), this);
    labelVersion_->setObjectName(QStringLiteral("labelVersion"));
    labelLibVersion_ = new QLabel(QStringLiteral("LibVersion"), this);
    labelLibVersion_->setObjectName(QStringLiteral("labelLibVersion"));
    lines->addWidget(labelVersion_);
    lines->addWidget(labelLibVersion_);
    lines->addItem(new QSpacerItem(20, 13, QSizePolicy::Minimum, QSizePolicy::Fixed));
    lines->addItem(new QSpacerItem(330, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    lines->addItem(new QSpacerItem(20, 13, QSizePolicy::Minimum, QSizePolicy::Expanding));
    lines->addItem(new QSpacerItem(13, 13, QSizePolicy::Fixed, QSizePolicy::Fixed));
    // The version lines span rows 0 to 6 of columns 0 and 1. Beside them, in column 3, stand the
    // link in row 3, the logo in rows 4 and 5 and the button in row 6, so a new row has to fit
    // both sides.
    grid->addLayout(lines, 0, 0, 7, 2);

    labelLicense_ = new QLabel(QStringLiteral("View License Agreement"), this);
    labelLicense_->setObjectName(QStringLiteral("labelLicense"));
    grid->addWidget(labelLicense_, 3, 3);

    auto* logoRow = new QHBoxLayout();
    logoRow->setObjectName(QStringLiteral("horizontalLayout"));
    logoRow->setSpacing(0);
    logoRow->setSizeConstraint(QLayout::SetFixedSize);
    auto* company = new QLabel(this);
    company->setObjectName(QStringLiteral("company"));
    company->setPixmap(QPixmap(QStringLiteral(":/images/res/about/company.png")));
    company->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    company->setFrameShape(QFrame::NoFrame);
    company->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    company->setIndent(0);
    logoRow->addWidget(company);
    logoRow->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Minimum));
    grid->addLayout(logoRow, 4, 3, 2, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButtonOK_ = new QPushButton(QCoreApplication::translate("About", "OK"), this);
    pushButtonOK_->setObjectName(QStringLiteral("pushButtonOK"));
    pushButtonOK_->setFixedSize(75, 25);
    pushButtonOK_->setDefault(true);
    buttons->addWidget(pushButtonOK_);
    grid->addLayout(buttons, 6, 3);

    for (QLabel* label : { labelVersion_, labelLibVersion_, labelLicense_ })
        label->setFont(labelFont);

    setWindowTitle(tr("About %1").arg(QCoreApplication::applicationName()));
    setWindowModality(Qt::ApplicationModal);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    labelVersion_->setText(versionLine(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()));
    labelLibVersion_->setText(libraryLine(QString::fromLocal8Bit(qel::get_version().c_str())));
    // The address in the link is only a token: the label emits linkActivated instead of opening
    // it, and showLicense() takes no argument and opens licenseUrl().
    labelLicense_->setText(QStringLiteral("<a href=\"license\"><span style=\"font-family:'Arial'; font-size:10pt; "
                                          "text-decoration: underline; color:#207e94;\">%1</span></a>")
                               .arg(tr("View License Agreement")));
    connect(labelLicense_, &QLabel::linkActivated, this, &AboutDlg::showLicense);
    connect(pushButtonOK_, &QPushButton::clicked, this, &QDialog::reject);
    // A style sheet size takes precedence over setFont(), so the 10 point font set above yields to
    // 10 pixels, except in the licence link, whose span carries its own size.
    for (QLabel* label : { labelVersion_, labelLibVersion_, labelLicense_ })
        label->setStyleSheet(QLatin1String(k_label_style));
}

AboutDlg::~AboutDlg()
{
    frame_.clear();
}

void AboutDlg::showLicense()
{
    // A missing document is not reported: the desktop says so itself, if at all.
    QDesktopServices::openUrl(licenseUrl());
}

void AboutDlg::showAbout(QWidget* parent)
{
    // A local dialog is enough because exec() returns only once the box is closed; the frame has
    // to be made before that call.
    AboutDlg dialog(parent);
    dialog.ensureFrame(&dialog);
    dialog.exec();
}
