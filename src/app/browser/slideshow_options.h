#pragma once
// The slideshow's settings: the options panel of the slideshow picker (written at once) and the
// small time-spacing and folder dialog of a running show (written when it closes).

#include <QDialog>
#include <QSettings>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class editValidatorInt;

/// Duration, fade, loop, random order and manual advance; every change is stored at once, and the
/// static getters read what is stored.
class SlideShowOptions : public QWidget {
    Q_OBJECT

public:
    explicit SlideShowOptions(QWidget* parent = nullptr);

    /// Seconds per slide (default 5).
    static int getDuration();
    static bool getFadeTransition();
    static bool getLoopPlayback();
    static bool getRandomOrder();
    static bool getManualAdvance();

    /// Fills the panel from the store.
    void loadSettings();

    QSlider* durationSlider() const { return sliderDuration_; }
    QLabel* durationLabel() const { return labelDurationValue_; }
    QCheckBox* fadeTransitionBox() const { return checkBoxFadeTransition_; }
    QCheckBox* loopPlaybackBox() const { return checkBoxLoopPlayback_; }
    QCheckBox* randomOrderBox() const { return checkBoxRandomOrder_; }
    QCheckBox* manualAdvanceBox() const { return checkBoxManual_; }

public slots:
    void slotDurationSliderChanged(int seconds);
    /// Only releasing the handle stores the duration.
    void slotDurationSliderReleased();
    void slotFadeTransition(bool on);
    void slotLoopPlayback(bool on);
    void slotRandomOrder(bool on);
    void slotManualAdvance(bool on);

private:
    QCheckBox* addRow(const char* layoutName, const char* labelName, const QString& text, const char* boxName);

    QSlider* sliderDuration_;
    QLabel* labelDurationValue_;
    QCheckBox* checkBoxFadeTransition_;
    QCheckBox* checkBoxLoopPlayback_;
    QCheckBox* checkBoxRandomOrder_;
    QCheckBox* checkBoxManual_;
};

/// Time spacing (3..100 s) and image folder of a running show; each field is checked 1.5 s after
/// the last edit (a bad one shows the stored value again) and both are stored on close.
class SlideShowParamsDialog : public QDialog {
    Q_OBJECT

public:
    SlideShowParamsDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    virtual void saveSettings();
    virtual void loadSettings();
    /// The stored folder (not the field's text).
    QString getImagePath();
    /// The folder shown before any is stored: the user's pictures folder.
    static QString defaultImagePath();

    editValidatorInt* intervalEdit() const { return editInterval_; }
    QLineEdit* pathEdit() const { return editPath_; }
    QTimer& validateTimer() { return validateTimer_; }

    /// Asks for a folder; tests replace it.
    std::function<QString(QWidget*, const QString&)> chooseFolder;

protected:
    void closeEvent(QCloseEvent* event) override;

public slots:
    void slotbButtonPathReleased();
    void slotValidate();
    void slotEditIntervalTextChanged(const QString& text);
    void slotEditPathChanged(const QString& text);

private:
    QTimer validateTimer_;
    QSettings settings_;
    editValidatorInt* editInterval_;
    QLineEdit* editPath_;
    QPushButton* buttonPath_;
};
