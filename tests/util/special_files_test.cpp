// The shared file helpers with a pipe, a device or a folder where a file is expected: inputs are
// refused without being read (so nothing blocks), outputs refuse to replace them, and files
// that hold a secret are narrowed to their owner.
#include "fun/atomic_file.h"
#include "fun/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// True only if the file opened and took all bytes. It is closed on return, so the caller can read
// it back at once.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// lstat looks at a link itself and not at what it points to, so the type bits tell a link from the
// file that might have replaced it. A failed call gives 0, which no existing file has, as its type
// bits are never all zero.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(RegularFile, ReadsOnlyRegularFilesAndNeverWaits)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    // /dev/zero never ends, so a reader waiting for the end of the data would not finish. It is
    // reached through a link, as is "small" below: the link's target decides whether a path is
    // accepted.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), dir.filePath("zero")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    ASSERT_TRUE(writeBytes(dir.filePath("small"), "12345"));
    ASSERT_TRUE(QFile::link(dir.filePath("small"), dir.filePath("link")));
    struct Case {
        const char* name;
        qint64 max;
        bool ok;
        const char* says;  // part of the reason
    };
    // "small" holds 5 bytes: a limit of 4 refuses it and a limit of 5 accepts it, so the limit
    // itself is still allowed.
    const Case cases[] = {
        {"fifo", 100, false, "is not a regular file"},
        {"zero", 100, false, "is not a regular file"},
        {"folder", 100, false, "is not a regular file"},
        {"missing", 100, false, "cannot read"},
        {"small", 4, false, "is larger than 4 bytes"},
        {"small", 5, true, ""},
        {"link", 5, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        // The read runs in its own thread because opening a pipe without a writer can block for
        // good. The captured references stay valid, since the future from std::async waits for its
        // thread before path and c go away.
        auto read = std::async(std::launch::async, [&] {
            QByteArray data;
            QString error;
            const bool ok = readRegularFile(path, c.max, &data, &error);
            return std::make_tuple(ok, data, error);
        });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Give the blocked reader a writer, so that the test can end.
            QFile writer(path);
            // Opening the write end releases a reader stuck in open, and closing it gives that
            // reader the end of the data. Without this, the wait below would hang.
            writer.open(QIODevice::WriteOnly);
            writer.close();
            read.wait();
            FAIL() << "the read blocked";
        }
        const auto [ok, data, error] = read.get();
        EXPECT_EQ(ok, c.ok) << error.toStdString();
        if (c.ok)
            EXPECT_EQ(data, QByteArray("12345"));
        else
            EXPECT_TRUE(error.contains(QLatin1String(c.says))) << error.toStdString();
    }
}

TEST(AtomicFile, PipesDevicesAndFoldersAreNeverReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = dir.filePath("null");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), device));
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    for (const QString& path : {fifo, device, folder}) {
        SCOPED_TRACE(path.toStdString());
        // The full mode is compared, type bits included, so a pipe turned into a regular file
        // shows up even if its permissions stayed the same.
        const mode_t before = modeOf(path);
        QString error;
        EXPECT_FALSE(writeFileAtomically(path, "data", &error));
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        EXPECT_EQ(modeOf(path), before);
    }
    // The mode alone would not notice a link replaced by another link, so its target is checked
    // too.
    EXPECT_EQ(QFile::symLinkTarget(device), QStringLiteral("/dev/null"));
    // Nothing was left beside them.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 3);
    // A link to a regular file is followed, as before.
    ASSERT_TRUE(writeBytes(dir.filePath("target"), "old"));
    ASSERT_TRUE(QFile::link(dir.filePath("target"), dir.filePath("link")));
    // The new text has to arrive in "target", which is read back by its own name rather than
    // through the link.
    EXPECT_TRUE(writeFileAtomically(dir.filePath("link"), "new"));
    QFile target(dir.filePath("target"));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("new"));
}

TEST(AtomicFile, OwnerOnlyFilesAreNarrowed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The mask applies to the whole process and is fixed so that the expected modes do not depend
    // on the caller's shell: a new file with default access gets 0666 without 022, which is 0644.
    const mode_t old_mask = ::umask(022);
    struct Case {
        const char* name;
        int existing_mode;  // -1: a new file
        FileAccess access;
        int mode;
    };
    // OwnerOnly narrows a 0644 file to 0600. Default does not widen: a file that was 0600 stays so
    // instead of getting the 0644 of a new file.
    const Case cases[] = {
        {"new, default", -1, FileAccess::Default, 0644},
        {"new, owner only", -1, FileAccess::OwnerOnly, 0600},
        {"readable file replaced, owner only", 0644, FileAccess::OwnerOnly, 0600},
        {"owner-only file replaced, default keeps it", 0600, FileAccess::Default, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        if (c.existing_mode >= 0) {
            ASSERT_TRUE(writeBytes(path, "old"));
            // The mode is set explicitly, as the one given at creation passes through the mask.
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(c.existing_mode)), 0);
        }
        ASSERT_TRUE(writeFileAtomically(path, "secret", nullptr, c.access));
        EXPECT_EQ(int(modeOf(path) & 0777), c.mode) << std::oct << (modeOf(path) & 0777);
    }
    ::umask(old_mask);
}
