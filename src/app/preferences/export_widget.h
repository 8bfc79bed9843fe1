#pragma once
// The "Export" page of the preferences: resolution of saved images and the save-option pages.

#include <QWidget>

class editValidatorInt;
class JpegSettings;
class OpenExrSettings;
class QComboBox;
class QLabel;
class QTabWidget;
class QozSettings;
class TiffSettings;

/// Tabs "All" (the DPI written into saved images, "export/DPI", 1 to 1000), "QOZ",
/// "OpenEXR" (only while the extended formats are on when the page is built), "JPEG" and
/// "TIFF". The QOZ tab comes to the front whenever the page is shown.
class ExportWidget : public QWidget {
    Q_OBJECT
public:
    explicit ExportWidget(QWidget* parent = nullptr);

    /// Forwards to the TIFF page (false retires a stored depth of 32).
    void setFloatEnabled(bool enabled);
    /// The stored "Open in" program path; empty when none.
    static QString getOpenWithAppPath();

    QTabWidget* tabs() const { return exportTabWidget_; }
    editValidatorInt* dpiInput() const { return dpi_input_; }
    QComboBox* openWithCombo() const { return comboOpenWithApp_; }
    QLabel* openWithLabel() const { return labelOpenInApplication_; }
    TiffSettings* tiffPage() const { return tiffWidget_; }

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void slotSetDPIValueEdit(const QString& text);
    void slotIsValidDPIInput(bool valid);
    void on_comboOpenWithApp_activated(int index);

private:
    void setupDpiEditor(int minimum, int maximum);
    void fillOpenWithCombo();

    int shownTabIndex_ = 1;
    QTabWidget* exportTabWidget_;
    editValidatorInt* dpi_input_;
    QLabel* labelOpenInApplication_;
    QComboBox* comboOpenWithApp_;
    QozSettings* qozWidget_;
    OpenExrSettings* openExrWidget_;
    JpegSettings* jpegWidget_;
    TiffSettings* tiffWidget_;
};
