/*
 * Builds the image browser's widget tree and stores a pointer to each part the dialog needs later.
 * The outer grid has four columns: chooser and thumbnails fill columns 0 to 2 of the first two
 * rows, the histograms stand beside them in column 3, the buttons take row 2 and a full-width
 * strip row 3. Some layouts stay empty as slots for derived dialogs. The only connections made are
 * those of Ok and Cancel.
 */
#include "browser/open_image_browser_form.h"

#include "browser/thumbnails_view.h"
#include "display/histogram_widget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace Ui {

// Call it once, on a dialog that has no layout yet: a second call would overwrite all the
// pointers. Qt's parent chain owns what is created here; this class deletes nothing, so its
// pointers are valid only as long as the dialog's children live.
void OpenImageBrowserClass::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("OpenImageBrowser"));
    dialog->resize(1045, 676);
    dialog->setMinimumSize(500, 400);
    dialog->setSizeGripEnabled(true);
    dialog->setModal(true);
    dialog->setWindowTitle(QObject::tr("Open Image"));

    gridLayout_2 = new QGridLayout(dialog);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));

    widgetChooseFolder = new QWidget(dialog);
    widgetChooseFolder->setObjectName(QStringLiteral("widgetChooseFolder"));
    widgetChooseFolder->setMinimumWidth(300);
    gridLayout_3 = new QGridLayout(widgetChooseFolder);
    gridLayout_3->setObjectName(QStringLiteral("gridLayout_3"));
    gridLayout_3->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(QObject::tr("Choose a Folder to Browse:"), widgetChooseFolder);
    label->setObjectName(QStringLiteral("label"));
    gridLayout_3->addWidget(label, 0, 0, 1, 2);
    pushButtonChoose = new QPushButton(QObject::tr("Choose"), widgetChooseFolder);
    pushButtonChoose->setObjectName(QStringLiteral("pushButtonChoose"));
    pushButtonChoose->setMinimumWidth(80);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could open the
    // folder chooser instead of confirming the dialog.
    pushButtonChoose->setAutoDefault(false);
    gridLayout_3->addWidget(pushButtonChoose, 1, 0);
    labelSourceFolder = new QLabel(widgetChooseFolder);
    labelSourceFolder->setObjectName(QStringLiteral("labelSourceFolder"));
    // The label shows an elided text; it must not widen the dialog to the full path.
    labelSourceFolder->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    gridLayout_3->addWidget(labelSourceFolder, 1, 1);
    labelSourceFilter = new QLabel(QObject::tr("Source filter:"), widgetChooseFolder);
    labelSourceFilter->setObjectName(QStringLiteral("labelSourceFilter"));
    gridLayout_3->addWidget(labelSourceFilter, 2, 0);
    comboSourceFilter = new QComboBox(widgetChooseFolder);
    comboSourceFilter->setObjectName(QStringLiteral("comboSourceFilter"));
    gridLayout_3->addWidget(comboSourceFilter, 2, 1);
    // All spare width goes to column 1. The folder label needs this, since its Ignored policy
    // makes its own width hint count for nothing.
    gridLayout_3->setColumnStretch(1, 1);
    gridLayout_2->addWidget(widgetChooseFolder, 0, 0, 1, 3);

    groupBox = new QGroupBox(QObject::tr("Source Images"), dialog);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setSizeConstraint(QLayout::SetMaximumSize);
    {
        // Only the top margin is dropped, so the sort header sits close under the group title; the
        // style's other margins are kept. Margins of 9, 9, 9, 9 become 9, 0, 9, 9.
        int left = 0;
        int right = 0;
        int bottom = 0;
        gridLayout->getContentsMargins(&left, nullptr, &right, &bottom);
        gridLayout->setContentsMargins(left, 0, right, bottom);
    }
    // The expanding spacer in column 0 pushes the header layout to the right edge; the thumbnails
    // and the progress bar below span both columns.
    headerSpacer = new QSpacerItem(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout->addItem(headerSpacer, 0, 0);
    verticalLayoutHeader = new QVBoxLayout;
    verticalLayoutHeader->setObjectName(QStringLiteral("verticalLayoutHeader"));
    gridLayout->addLayout(verticalLayoutHeader, 0, 1);
    thumbnailsView = new ThumbnailsView(groupBox);
    thumbnailsView->setObjectName(QStringLiteral("thumbnailsView"));
    gridLayout->addWidget(thumbnailsView, 2, 0, 1, 2);
    progressBarLoadImages = new QProgressBar(groupBox);
    progressBarLoadImages->setObjectName(QStringLiteral("progressBarLoadImages"));
    progressBarLoadImages->setTextVisible(false);
    gridLayout->addWidget(progressBarLoadImages, 3, 0, 1, 2);
    gridLayout_2->addWidget(groupBox, 1, 0, 1, 3);

    // Created without a parent: addLayout() makes the grid its owner. In row 2 the expanding
    // spacer in column 1 keeps this slot at the left and Refresh at the right.
    layoutAutoStack = new QHBoxLayout;
    layoutAutoStack->setObjectName(QStringLiteral("layoutAutoStack"));
    gridLayout_2->addLayout(layoutAutoStack, 2, 0);
    bottomSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    gridLayout_2->addItem(bottomSpacer, 2, 1);
    pushButtonRefresh = new QPushButton(QObject::tr("Refresh"), dialog);
    pushButtonRefresh->setObjectName(QStringLiteral("pushButtonRefresh"));
    pushButtonRefresh->setAutoDefault(false);
    gridLayout_2->addWidget(pushButtonRefresh, 2, 2);
    buttonBox = new QDialogButtonBox(Qt::Horizontal, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonBox->setMinimumWidth(300);
    // The limit equals the fixed width of the histogram stack in the same column, so the buttons
    // do not widen the right column beyond 360.
    buttonBox->setMaximumWidth(360);
    buttonBox->setCenterButtons(false);
    gridLayout_2->addWidget(buttonBox, 2, 3);

    verticalLayoutRight = new QVBoxLayout;
    verticalLayoutRight->setObjectName(QStringLiteral("verticalLayoutRight"));
    verticalLayoutRight->setSizeConstraint(QLayout::SetMinimumSize);
    // This spacer and mergeSpacer below expand alike and so centre the histograms and the merge
    // slot vertically. Taking one out of the layout moves the content towards that end.
    rightSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayoutRight->addItem(rightSpacer);
    widgetHistogramStack = new QStackedWidget(dialog);
    widgetHistogramStack->setObjectName(QStringLiteral("widgetHistogramStack"));
    widgetHistogramStack->setFixedSize(360, 200);
    // addWidget() gives the histogram its parent. The order of the two calls fixes the page
    // numbers, 0 for RGB and 1 for luminance, which the dialog's callers rely on.
    widgetRGBHistogram = new RGBHistogramWidget;
    widgetRGBHistogram->setObjectName(QStringLiteral("widgetRGBHistogram"));
    widgetRGBHistogram->setFixedSize(360, 200);
    widgetHistogramStack->addWidget(widgetRGBHistogram);
    widgetQOZHistogram = new HistogramWidget;
    widgetQOZHistogram->setObjectName(QStringLiteral("widgetQOZHistogram"));
    widgetQOZHistogram->setFixedSize(360, 200);
    widgetHistogramStack->addWidget(widgetQOZHistogram);
    verticalLayoutRight->addWidget(widgetHistogramStack);
    layoutMergeHDR = new QVBoxLayout;
    layoutMergeHDR->setObjectName(QStringLiteral("layoutMergeHDR"));
    verticalLayoutRight->addLayout(layoutMergeHDR);
    mergeSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayoutRight->addItem(mergeSpacer);
    // Spans rows 0 and 1 only, leaving row 2 of column 3 to the button box.
    gridLayout_2->addLayout(verticalLayoutRight, 0, 3, 2, 1);

    widgetBottom = new QWidget(dialog);
    widgetBottom->setObjectName(QStringLiteral("widgetBottom"));
    widgetBottomLayout = new QHBoxLayout(widgetBottom);
    // Equal expanding spacers on both sides keep the slideshow slot centred.
    widgetBottomLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layoutSlideshow = new QVBoxLayout;
    layoutSlideshow->setObjectName(QStringLiteral("layoutSlideshow"));
    widgetBottomLayout->addLayout(layoutSlideshow);
    widgetBottomLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    gridLayout_2->addWidget(widgetBottom, 3, 0, 1, 4);

    comboSourceFilter->setCurrentIndex(-1);
    // Must follow both addWidget() calls: the first page added becomes current by itself, and an
    // index without a page is ignored. The luminance page shows first.
    widgetHistogramStack->setCurrentIndex(1);
    // QDialog::accept and reject are virtual, so these connections reach the overrides of the
    // dialog passed in.
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

} // namespace Ui
