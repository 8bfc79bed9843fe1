#pragma once
// The widgets of the image browser dialog, built in code.

#include <QDialog>

class HistogramWidget;
class RGBHistogramWidget;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpacerItem;
class QStackedWidget;
class QVBoxLayout;
class QWidget;
class ThumbnailsView;

namespace Ui {

/// The browser's form: folder chooser, source filter, thumbnails with their sort header, the
/// extraction progress, the histogram stack, the places derived dialogs fill, Ok and Cancel.
class OpenImageBrowserClass {
public:
    QGridLayout* gridLayout_2 = nullptr;
    QWidget* widgetChooseFolder = nullptr;
    QGridLayout* gridLayout_3 = nullptr;
    QLabel* label = nullptr;
    QPushButton* pushButtonChoose = nullptr;
    QLabel* labelSourceFolder = nullptr;
    QLabel* labelSourceFilter = nullptr;
    QComboBox* comboSourceFilter = nullptr;
    QGroupBox* groupBox = nullptr;
    QGridLayout* gridLayout = nullptr;
    QSpacerItem* headerSpacer = nullptr;
    QVBoxLayout* verticalLayoutHeader = nullptr;
    ThumbnailsView* thumbnailsView = nullptr;
    QProgressBar* progressBarLoadImages = nullptr;
    QHBoxLayout* layoutAutoStack = nullptr;
    QSpacerItem* bottomSpacer = nullptr;
    QPushButton* pushButtonRefresh = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
    QVBoxLayout* verticalLayoutRight = nullptr;
    QSpacerItem* rightSpacer = nullptr;
    QStackedWidget* widgetHistogramStack = nullptr;
    RGBHistogramWidget* widgetRGBHistogram = nullptr;
    HistogramWidget* widgetQOZHistogram = nullptr;
    QVBoxLayout* layoutMergeHDR = nullptr;
    QSpacerItem* mergeSpacer = nullptr;
    QWidget* widgetBottom = nullptr;
    QHBoxLayout* widgetBottomLayout = nullptr;
    QVBoxLayout* layoutSlideshow = nullptr;

    void setupUi(QDialog* dialog);
};

} // namespace Ui
