// Appending to a file with the data forced to the disk.
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AppendSynced, CreatesThenAppends)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("record.csv")).toStdString();
    EXPECT_TRUE(platform::appendSynced(path, "a,b\n"));
    EXPECT_TRUE(platform::appendSynced(path, "1,2\n"));
    // Empty text counts as success and adds nothing, as the exact comparison below shows.
    EXPECT_TRUE(platform::appendSynced(path, ""));
    QFile f(QString::fromStdString(path));
    // Opened without text mode, so the line ends are compared byte for byte as written.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("a,b\n1,2\n"));
}

TEST(AppendSynced, FailsWhereNoFileCanBe)
{
    QTemporaryDir dir;
    EXPECT_FALSE(platform::appendSynced(dir.path().toStdString(), "x"));  // a folder
    // The parent folder is missing here, and the call fails instead of creating it.
    EXPECT_FALSE(platform::appendSynced(dir.filePath(QStringLiteral("missing/x.csv")).toStdString(), "x"));
}
