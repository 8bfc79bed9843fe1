#pragma once
// The dialog in which the user picks a bracket of exposures and starts a merge to HDR: the image
// browser in merge mode, with the source filter, auto-stacking, the merge options and manual EVs.

#include "browser/open_image_browser.h"
#include "mergeflow/merge_hdr_operation.h"
#include "mergeflow/select_key_frame_widget.h"

#include <QLabel>
#include <QSlider>

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QTreeWidgetItem;

Q_DECLARE_INTERFACE(MergeHDROperation, "MergeHDROperation")
Q_DECLARE_METATYPE(MergeHDROperation)

/// The merge dialog; also the merge request it fills and emits when the user presses Merge.
/// Pressing Merge never closes the dialog by itself: only a request that passed every check does.
class MergeHDRDlg : public OpenImageBrowser, public MergeHDROperation {
    Q_OBJECT
    Q_INTERFACES(MergeHDROperation)

public:
    explicit MergeHDRDlg(QWidget* parent = nullptr);
    ~MergeHDRDlg() override;

    /// Browses these files; the auto-stack interval becomes 30 s (the slider stays).
    void setFiles(const QStringList& files, bool hideFolderControls) override;
    /// The paths of the merge list, in list order.
    QStringList getSelectedFiles() override;
    void init() override;
    /// Merge is enabled for two or more files.
    void updateOkButton() override;
    /// The type id of the chosen source filter.
    QList<int> getSourceTypeIds() override;

    QSlider* autoStackSlider() const { return m_autoStackSlider; }
    QLabel* autoStackLabel() const { return m_autoStackLabel; }
    SelectKeyFrameWidget* keyFrameWidget() const { return m_keyFrameWidget; }

    /// "<base name of the first path>-<count, 4 digits>", empty for no paths.
    static QString outputNameFor(const QStringList& paths);
    /// An EV as the editors show it: two decimals, or "N/A" for the missing value -FLT_MAX.
    static QString evText(float ev);
    /// Whether the chosen files share kind and pixel size, both read from each file's content as a
    /// hand-off reads them (readMergeSource), whatever the names end in; a file whose header cannot
    /// be read is left to the merge. A picture of a kind no merge reads shares with none.
    bool checkSameSizeAndType();
    /// Empty when checkSameSizeAndType() holds; otherwise a line per chosen file whose header could
    /// be read: "<name>: <kind>, <width> × <height>".
    QString sizeAndTypeMismatch();
    /// Whether the chosen images' EVs differ: mode 0 by exposure bias, 1 by exposure value; a
    /// manual EV counts in place of either. Colours the EV editors: duplicates red.
    bool checkExposureValues(int mode);

signals:
    /// The auto-stack interval in milliseconds.
    void signalSetAutoStackTime(qint64 value);
    /// The filled request, once per successful Merge.
    void signalMergeImages(const MergeHDROperation& operation);

public slots:
    void slotAutoStackChanged(int value);
    void slotSetAutoStackTime();
    void slotMergeButtonClicked();
    void slotItemDeselect() override;
    void slotItemSelectionChanged() override;
    void slotEditTextChanged(const QString& text, const QString& uuid);
    void slotCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    void slotAlignStateChanged(int state);
    void slotChangedSourceFilter(int index);
    void slotSetReduceGhost(int mode);

private:
    void updateKeyFrameList();
    void addEvEditors();
    void assignEditorUuids();
    QString makeOutputName();
    bool addSourceFiles(const QStringList& paths);
    void fillSourceFilter();
    void createAutoStackControls();
    void createKeyFrameWidget();

    QPointer<QSlider> m_autoStackSlider;
    QPointer<QLabel> m_autoStackLabel;
    QPointer<SelectKeyFrameWidget> m_keyFrameWidget;
};
