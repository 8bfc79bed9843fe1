#pragma once
// The "Performance" page of the preferences.

#include <QWidget>

class QRadioButton;

/// Where the imaging core computes: "PreferencesOpenCL" "all" (OpenCL GPU+CPU), "gpu" (OpenCL
/// GPU only) or "cpu" (CPU only). A choice is stored and applied to the core at once; building
/// the page stores and applies the loaded choice unless it is "cpu".
class PerformanceWidget : public QWidget {
    Q_OBJECT
public:
    explicit PerformanceWidget(QWidget* parent = nullptr);

    QRadioButton* cpuButton() const { return buttonCPUonly_; }
    QRadioButton* gpuButton() const { return buttonGPUonly_; }
    QRadioButton* gpuCpuButton() const { return buttonGPUCPU_; }

public slots:
    void slotGPUonlyToggled(bool checked);
    void slotGPUCPUToggled(bool checked);
    void slotCPUonlyToggled(bool checked);

private:
    static void choose(const QString& preference);

    QRadioButton* buttonCPUonly_;
    QRadioButton* buttonGPUonly_;
    QRadioButton* buttonGPUCPU_;
};
