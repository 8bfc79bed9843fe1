// Operations and operation groups as plain values.

#include "documents/operations.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace {

// Checks that operations and groups act as independent values. An operation stamps itself with the
// application version, which is global to the process, so a guard saves that version and its
// destructor puts it back. The group test edits one copy and looks for effects on the other.
class ApplicationVersion {
public:
    ApplicationVersion()
        : old_(QCoreApplication::applicationVersion())
    {
    }
    ~ApplicationVersion() { QCoreApplication::setApplicationVersion(old_); }

private:
    QString old_;
};

TEST(OperationLib, VersionIsTakenAtConstructionAndKeptByCopies)
{
    // Must come before the first setApplicationVersion call, or it would save and restore "1.0".
    ApplicationVersion restore;
    QCoreApplication::setApplicationVersion("1.0");
    const OperationLib empty;
    EXPECT_EQ("", empty.getName());
    EXPECT_TRUE(empty.getParameters().empty());
    EXPECT_EQ(QString("1.0"), empty.getVersion());

    qel::_config_params params;
    params.set_float("brightness.EV", 0.5f);
    const OperationLib brightness("brightness", params);
    // Changed before copying: a copy that read the version afresh would report 2.0 instead of 1.0.
    QCoreApplication::setApplicationVersion("2.0");
    const OperationLib copy(brightness);
    EXPECT_EQ(QString("1.0"), copy.getVersion());
    EXPECT_EQ("brightness", copy.getName());
    EXPECT_EQ(params, copy.getParameters());
    EXPECT_EQ(QString("2.0"), OperationLib("toning").getVersion());
}

TEST(OperationUI, CopiesShareTheListUntilOneChanges)
{
    OperationUI group(0);
    group.setOperations({ OperationLib("toning"), OperationLib("brightness") });
    // Type 7 differs from the group's 0, so the later check proves that assignment carries the
    // type over.
    OperationUI copy(7);
    copy = group;
    EXPECT_EQ(0, copy.getType());
    OperationsList changed = copy.getOperations();
    changed.removeFirst();
    copy.setOperations(changed);
    EXPECT_EQ(1, copy.getOperations().size());
    // Stops the test here on a wrong size, since at(0) below needs an element.
    ASSERT_EQ(2, group.getOperations().size());
    EXPECT_EQ("toning", group.getOperations().at(0).getName());
    group.clearOperations();
    EXPECT_TRUE(group.getOperations().isEmpty());
}

} // namespace
