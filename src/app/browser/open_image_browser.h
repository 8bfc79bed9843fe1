#pragma once
// The modal dialog in which the user picks images from a folder shown as thumbnails; the base of
// the merge dialog and of the slideshow picker.

#include "base/skinned_widget.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

class QComboBox;
class QDialogButtonBox;
class QLayout;
class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QWidget;
class ThumbnailsController;
class ThumbnailsView;
class HeaderView;
class HistogramWidget;
class RGBHistogramWidget;

namespace Ui {
class OpenImageBrowserClass;
}

/// The image browser. Use: construct, init(), setBrowserMode(mode), optionally setFiles(),
/// exec(), then read getSelectedFiles() or getCurrentFilePath(), destroy. Remembers per dialog
/// name ("FileOpen", "Merge", "Slideshow") its geometry and last folder, and per browser mode
/// the source-filter index. GUI thread only; thumbnails are extracted on the controller's
/// thread.
class OpenImageBrowser : public QDialog, public SkinnedWidget {
    Q_OBJECT

public:
    /// Browser modes: which settings key keeps the source-filter index.
    enum Mode : int { kPlain = -1, kOpen = 0, kMerge = 1, kSlideshow = 2 };

    OpenImageBrowser(const QString& name, QWidget* parent = nullptr);
    /// Stores the filter index and the geometry, stops the extraction.
    ~OpenImageBrowser() override;

    /// Browses an explicit list instead of a folder; may hide the folder controls. The source filter
    /// turns to the kind of the first file, read from its content (by its name when that tells none).
    virtual void setFiles(const QStringList& files, bool hideFolderControls);
    /// Paths of the selected thumbnails, sorted (case-sensitive).
    virtual QStringList getSelectedFiles();
    /// Second-stage set-up, once after construction and before exec(): the controller, the
    /// connections, the source types and the view's display flags.
    virtual void init();
    /// Ok is enabled exactly when getSelectedFiles() is not empty.
    virtual void updateOkButton();
    /// The file-type ids a folder search lists.
    virtual QList<int> getSourceTypeIds();

    /// The folder last browsed under this dialog's name; the pictures folder at first.
    QString getLastOpenDir();
    void setLastOpenDir(const QString& folder);
    /// Stores the mode and restores its source-filter index (returned; 0 for unknown modes).
    int setBrowserMode(int mode);
    int browserMode() const { return browserMode_; }
    /// Writes the source-filter index under the key of the stored mode.
    void saveFilterIndex();

    /// Lists the folder's images under a busy dialog and hands them to the controller.
    void searchFolder(const QString& folder, bool clear);
    void browseFolder(const QString& folder);

    /// Path of the thumbnail clicked last, else of the first selected one; empty when none.
    QString getCurrentFilePath();
    QString getFileName(const QString& uuid);
    QString getFilePath(const QString& uuid);
    QString getEVText(const QString& uuid);
    QImage getThumbnail(const QString& uuid);
    /// -FLT_MAX when no record has that uuid or the value is unknown.
    float getExposureBias(const QString& uuid);
    float getExposureValue(const QString& uuid);

    QString getCurrentFolder() const { return currentFolder_; }
    ThumbnailsView* getThumbnailsView() const;
    QComboBox* getSourceFilterCombo() const;
    QDialogButtonBox* getButtonBox() const;
    QBoxLayout* getLayoutAutoStack() const;
    QBoxLayout* getLayoutMergeHDR() const;
    QBoxLayout* getLayoutSlideshow() const;
    ThumbnailsController* controller() const { return controller_; }
    QMap<int, QStringList>& filesByFilter() { return filesByFilter_; }
    bool hasExplicitFiles() const { return explicitFiles_; }
    /// The histogram stack: page 0 the RGB histogram, page 1 the luminance histogram.
    QStackedWidget* histogramStack() const;
    RGBHistogramWidget* rgbHistogramWidget() const { return rgbHistogramWidget_; }
    HistogramWidget* luminanceHistogramWidget() const { return luminanceHistogramWidget_; }
    HeaderView* headerView() const { return headerView_; }
    QLabel* sourceFolderLabel() const;

    void setOkEnabled(bool enabled);
    void setProgressVisible(bool visible);
    void setSourceFilterVisible(bool visible);
    void setBottomVisible(bool visible);
    void hideHistogramPanel();
    void removeRightSpacer();
    void removeMergeSpacer();
    void focusThumbnails();
    void resetSearchedFlags();
    void stopThumbnailExtraction();
    void connectSignals();

signals:
    void signalSetFiles(const QStringList& files, bool isHDR = false, bool clearThumbs = false);
    void signalGetCurrentUUID(QString& uuid);
    void signaItemSelectionChanged();
    void signaClearItems();
    void signalSelectAll();
    /// The clicked thumbnail's picture, drawn as a histogram on the luminance page when
    /// `luminance`, else on the RGB page. Emitted after the page is drawn and shown.
    void signalHistogramImage(const QString& uuid, const QImage& image, bool luminance);
    /// Both histogram pages were emptied.
    void signalHistogramCleared();

public slots:
    void slotOpenFolder();
    /// Clears both histogram pages.
    virtual void slotItemDeselect();
    void slotItemClicked(const QString& uuid);
    void slotRemoveItem(const QString& uuid);
    void slotItemDoubleClicked(const QString& uuid);
    /// Re-evaluates the Ok button.
    virtual void slotItemSelectionChanged();
    void slotCheckOk();
    void slotThumbnailExtractedStarted(int count);
    void slotThumbnailExtractedTick();
    void slotThumbnailExtractedFinished();
    void slotRefreshClicked();
    void slotSortOrderChanged(int column, Qt::SortOrder order);
    void reject() override;
    void accept() override;

protected:
    /// The file-type ids a derived dialog offers and searches.
    void setSourceTypeIds(const QList<int>& ids) { sourceTypeIds_ = ids; }
    const QList<int>& sourceTypeIds() const { return sourceTypeIds_; }

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

    /// Replaces the controller (deleting the previous one, its extraction stopped first); the
    /// dialog becomes its parent. Derived dialogs call it from their init(), then connectSignals().
    void setController(ThumbnailsController* controller);

    /// File-type ids a folder search lists (getSourceTypeIds() answers a copy).
    QList<int> sourceTypeIds_;
    /// Owns the records and the extraction thread; null until init().
    ThumbnailsController* controller_ = nullptr;

private:
    QString settingsFilterKey(int mode) const;
    void showFolder(const QString& folder);

    QString browserName_;
    QMap<int, QStringList> filesByFilter_;
    std::unique_ptr<Ui::OpenImageBrowserClass> ui_;
    QString lastOpenDir_;
    QString currentFolder_;
    QString currentUuid_;
    HistogramWidget* luminanceHistogramWidget_ = nullptr;
    RGBHistogramWidget* rgbHistogramWidget_ = nullptr;
    int browserMode_ = kPlain;
    bool explicitFiles_ = false;
    HeaderView* headerView_ = nullptr;
};
