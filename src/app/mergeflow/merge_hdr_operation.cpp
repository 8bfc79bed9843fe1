/*
 * Turns the merge settings into one "mergetohdr" operation and works out result paths. The fields
 * are filled first, then updateOperation() packs them: flags and numbers as they stand at that
 * moment, file lists and save configuration as addresses of this object's own members. The
 * destructor withdraws those addresses.
 */
#include "mergeflow/merge_hdr_operation.h"

#include "runtime/pointer_keys.h"

#include <QDir>

MergeHDROperation::MergeHDROperation()
    : OperationUI(kType)
{
}

MergeHDROperation::~MergeHDROperation()
{
    // Their addresses went into the operation's parameters.
    qel::forget_pointer(&m_save_configuration);
    qel::forget_pointer(&m_groups);
    qel::forget_pointer(&m_files);
}

void MergeHDROperation::setFiles(const QStringList& paths)
{
    QList<QFileInfo> files;
    for (const QString& path : paths)
        files.append(QFileInfo(path));
    if (!files.isEmpty())
        m_files = files;
}

QString MergeHDROperation::defaultOutputName() const
{
    if (m_files.isEmpty())
        return QString();
    return QDir(m_files.first().absolutePath()).filePath(m_output_name + QStringLiteral(".jpg"));
}

void MergeHDROperation::updateOperation()
{
    // The operation is appended below, so without clearing first a second call would add another.
    clearOperations();
    qel::_config_params parameters;
    parameters.set_bool("align_source_images", m_align);
    // "files" points to a list of groups in a batch but to a flat file list otherwise, so its
    // reader must know which applies.
    if (m_batch) {
        parameters.set_pointer("save_configuration", &m_save_configuration);
        parameters.set_pointer("files", &m_groups);
        parameters.set_wstring("output_folder", m_output_folder.toStdWString());
    } else {
        parameters.set_pointer("files", &m_files);
    }
    parameters.set_int("wb_type", m_wb_type);
    parameters.set_int("dynamic_range_mapping", m_dynamic_range_mapping);
    parameters.set_int("reduce_ghost_artifact", m_reduce_ghost);
    operations_.append(OperationLib("mergetohdr", parameters));

    static const char* const k_mappings[] = { "Fast", "Optimal", "Quality", "Highlights Priority" };
    name_ = QStringLiteral("Dynamic Range Mapping ");
    // Mapping 4 picks index 3, "Highlights Priority"; 0 or an out-of-range value adds no mapping
    // name.
    if (m_dynamic_range_mapping >= 1 && m_dynamic_range_mapping <= 4)
        name_ += QLatin1String(k_mappings[m_dynamic_range_mapping - 1]);
}

QString MergeHDROperation::uniqueOutputPath(const QString& folder, const QString& name)
{
    const QDir dir(folder);
    QFileInfo candidate(dir, name);
    const QFileInfo original(name);
    // Each try starts from the original name, so numbers don't pile up: "a.b.jpg" gives
    // "a.b(1).jpg", then "a.b(2).jpg".
    for (int n = 1; candidate.exists(); ++n)
        candidate = QFileInfo(
            dir, QStringLiteral("%1(%2).%3").arg(original.completeBaseName()).arg(n).arg(original.suffix()));
    return candidate.filePath();
}
