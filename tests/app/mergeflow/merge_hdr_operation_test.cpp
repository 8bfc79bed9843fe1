// The merge request: its operation, its presented name and unique result names.

#include "mergeflow/merge_hdr_operation.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(MergeHDROperation, NewRequestHasItsInitialValues)
{
    const MergeHDROperation request;
    EXPECT_EQ(26, request.getType());
    EXPECT_EQ(0, request.m_reduce_ghost);
    EXPECT_EQ(0, request.m_dynamic_range_mapping);
    EXPECT_FALSE(request.m_align);
    EXPECT_FALSE(request.isBatch());
    EXPECT_EQ(eWBDefault, request.wbType());
    EXPECT_TRUE(request.getOperations().isEmpty());
}

// An empty list is ignored rather than clearing the request, so setFiles cannot be used to drop
// files once some are set.
TEST(MergeHDROperation, SetFilesKeepsThePreviousFilesForAnEmptyList)
{
    MergeHDROperation request;
    request.setFiles({ "/b/1.jpg", "/b/2.jpg" });
    request.setFiles({});
    ASSERT_EQ(2, request.files().size());
    EXPECT_EQ(QString("/b/2.jpg"), request.files().at(1).filePath());
}

// Without files there is no folder to build on, so the result is an empty string even though an
// output name is set. With files, the folder comes from the first one alone: /elsewhere of the
// second frame plays no part, and the .CR2 suffix gives way to .jpg.
TEST(MergeHDROperation, DefaultOutputName)
{
    MergeHDROperation request;
    request.m_output_name = "sunset";
    EXPECT_EQ(QString(), request.defaultOutputName());
    request.setFiles({ "/shots/day one/IMG_1.CR2", "/elsewhere/IMG_2.CR2" });
    EXPECT_EQ(QString("/shots/day one/sunset.jpg"), request.defaultOutputName());
}

TEST(MergeHDROperation, UpdateOperationWritesOneMergeOperation)
{
    struct Case {
        int mapping;
        const char* name;
    };
    // Mapping 0 and the out-of-range 5 both give the bare prefix, whose trailing space is part of
    // the expected text.
    const Case names[] = {
        { 0, "Dynamic Range Mapping " },
        { 1, "Dynamic Range Mapping Fast" },
        { 2, "Dynamic Range Mapping Optimal" },
        { 3, "Dynamic Range Mapping Quality" },
        { 4, "Dynamic Range Mapping Highlights Priority" },
        { 5, "Dynamic Range Mapping " },
    };
    // A new request per row keeps the name from depending on the mapping of the row before.
    for (const Case& c : names) {
        MergeHDROperation request;
        request.m_dynamic_range_mapping = c.mapping;
        request.updateOperation();
        EXPECT_EQ(QString(c.name), request.getName()) << c.mapping;
    }

    MergeHDROperation single;
    single.setFiles({ "/b/1.jpg" });
    single.m_align = true;
    single.setWbType(eWBManual);
    single.m_reduce_ghost = 2;
    single.updateOperation();
    single.updateOperation(); // rebuilt, not appended
    ASSERT_EQ(1, single.getOperations().size());
    const OperationLib operation = single.getOperations().at(0);
    EXPECT_EQ("mergetohdr", operation.getName());
    const qel::_config_params params = operation.getParameters();
    EXPECT_EQ(L"true", params.get("align_source_images"));
    EXPECT_EQ(L"2", params.get("wb_type"));
    EXPECT_EQ(L"0", params.get("dynamic_range_mapping"));
    EXPECT_EQ(L"2", params.get("reduce_ghost_artifact"));
    // The parameters carry the address of the request's own member, not a copy of the list, so the
    // request must outlive any use of them.
    EXPECT_EQ(&single.m_files, params.get_pointer("files"));
    // A single merge leaves both save parameters unset; the batch request below has them.
    EXPECT_FALSE(params.is_set("save_configuration"));
    EXPECT_FALSE(params.is_set("output_folder"));

    MergeHDROperation batch;
    batch.m_batch = true;
    batch.m_output_folder = "/results/Ünïcode";
    // One group of two frames; m_files stays empty, since a batch takes its input from the groups.
    batch.m_groups = { { QFileInfo("/b/1.jpg"), QFileInfo("/b/2.jpg") } };
    batch.updateOperation();
    const qel::_config_params batchParams = batch.getOperations().at(0).getParameters();
    EXPECT_EQ(&batch.m_groups, batchParams.get_pointer("files")); // the groups, not the files
    EXPECT_EQ(&batch.m_save_configuration, batchParams.get_pointer("save_configuration"));
    // The non-ASCII folder name must survive the conversion from QString to a wide string.
    EXPECT_EQ(L"/results/Ünïcode", batchParams.get("output_folder"));
}

TEST(MergeHDROperation, UniqueOutputPathNumbersTakenNames)
{
    nvt_test::temp_dir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const auto touch = [&](const char* name) { std::ofstream(dir / name) << "x"; };
    struct Case {
        const char* name;
        const char* existing[2];
        const char* expected;
    };
    // A nullptr marks an unused slot. The number goes before the last suffix only, so a.b.tif
    // becomes a.b(1).tif, and counting goes on until a name is free: with set.tif and set(1).tif
    // taken, the answer is set(2).tif.
    const Case cases[] = {
        { "set.tif", { nullptr, nullptr }, "set.tif" }, { "set.tif", { "set.tif", nullptr }, "set(1).tif" },
        { "set.tif", { "set.tif", "set(1).tif" }, "set(2).tif" }, { "a.b.tif", { "a.b.tif", nullptr }, "a.b(1).tif" },
        { "x", { "x", nullptr }, "x(1)." }, // no suffix: a lone dot follows the number
    };
    for (const Case& c : cases) {
        // Emptying the folder makes each answer depend on its own row's files, whatever the row
        // order. After the last row only x remains, so set.tif is free for the check below the
        // loop.
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        for (const char* existing : c.existing)
            if (existing)
                touch(existing);
        EXPECT_EQ(folder + "/" + c.expected, MergeHDROperation::uniqueOutputPath(folder, c.name)) << c.name;
    }
    // Nothing is created: asking twice gives the same answer.
    EXPECT_EQ(
        MergeHDROperation::uniqueOutputPath(folder, "set.tif"), MergeHDROperation::uniqueOutputPath(folder, "set.tif"));
}

} // namespace
