#pragma once
// The merge request: everything one merge, or one batch of merges, needs.

#include "display/historic_image.h"
#include "documents/operations.h"
#include "runtime/config_params.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

/// White balance of a merge result: the document layer's white-balance choice under the
/// merge workflow's names.
inline constexpr enumWBType eWBDefault = WB_DEFAULT;
inline constexpr enumWBType eWBAsShot = WB_AS_SHOT;
inline constexpr enumWBType eWBManual = WB_MANUAL;

/// A merge request: an operation group of type 26 holding one "mergetohdr" operation. The
/// file lists and the batch save configuration travel by address, so the request must stay
/// alive and unchanged until the merge it describes has finished.
class MergeHDROperation : public OperationUI {
public:
    /// The operation type of a merge request.
    static constexpr int kType = 26;

    MergeHDROperation();
    MergeHDROperation(const MergeHDROperation& other) = default;
    MergeHDROperation& operator=(const MergeHDROperation& other) = default;
    ~MergeHDROperation() override;

    /// Replaces the files with these paths, unless the list is empty.
    void setFiles(const QStringList& paths);
    void setWbType(enumWBType type) { m_wb_type = type; }
    enumWBType wbType() const { return m_wb_type; }
    bool isBatch() const { return m_batch; }
    QString outputName() const { return m_output_name; }
    QList<float> evValues() const { return m_ev_values; }
    QStringList groupNames() const { return m_group_names; }
    const QList<QFileInfo>& files() const { return m_files; }

    /// Where a single merge's result is presented: the first file's absolute folder joined
    /// with the output name and ".jpg"; empty without files.
    QString defaultOutputName() const;
    /// Rebuilds the operation list from the fields; call after the last change, before emitting.
    void updateOperation();
    /// The path of `name` in `folder`, numbered "base(n).suffix" until no file of that name
    /// exists. Creates nothing.
    static QString uniqueOutputPath(const QString& folder, const QString& name);

    int m_dynamic_range_mapping = 0; ///< 0 none, 1 Fast, 2 Optimal, 3 Quality, 4 Highlights Priority
    bool m_align = false;
    enumWBType m_wb_type = eWBDefault;
    bool m_batch = false;
    QList<float> m_ev_values; ///< one per source file, or empty for the files' own EVs
    QList<QFileInfo> m_files;
    QList<QList<QFileInfo>> m_groups;
    QStringList m_group_names;
    QString m_output_name;
    int m_reduce_ghost = 0; ///< 0 off, 1 sharp edges, 2 smooth edges
    qel::_config_params m_save_configuration;
    QString m_output_folder;
};
