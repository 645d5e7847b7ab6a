// Site claims: one holder per programmer id within the process and across processes of every
// user, lock files in the folder all users share whatever the id looks like.
#include "site/site_claim.h"

#include "held_elsewhere.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString unique(const QString& stem)
{
    return stem + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

// Another program holding a site: a child process that claims the id and keeps it until
// release(), then dies without releasing anything.
class ClaimedElsewhere : public HeldElsewhere {
public:
    explicit ClaimedElsewhere(const QString& id)
        : HeldElsewhere([&id](auto hold) {
              SiteClaim claim;
              hold(claim.acquire(id, nullptr));
          })
    {
    }
};

TEST(SiteClaim, OneSitePerIdInTheProcess)
{
    const QString ids[] = {
        unique(QStringLiteral("VXS")),
        unique(QStringLiteral("/dev/hidraw-vexasim1-app")),
        unique(QStringLiteral("\\\\?\\hid#vid_4710&pid_5001#7&1a2b")),
        unique(QStringLiteral("..")),
        unique(QStringLiteral("名前 with blanks")) + QString(300, QLatin1Char('x')),
    };
    for (const QString& id : ids) {
        SCOPED_TRACE(id.left(60).toStdString());
        SiteClaim first;
        QString why;
        ASSERT_TRUE(first.acquire(id, &why)) << why.toStdString();
        EXPECT_TRUE(first.held());
        EXPECT_TRUE(SiteClaim::isClaimed(id));

        SiteClaim second;
        EXPECT_FALSE(second.acquire(id, &why));
        EXPECT_FALSE(second.held());
        EXPECT_TRUE(why.contains(QStringLiteral("in use"))) << why.toStdString();

        // The lock file sits in the folder every user shares, not in this user's runtime folder,
        // under a plain name, readable by all; the holder removes it when it lets go.
        const QString file = SiteClaim::claimFolder() + QLatin1Char('/') + SiteClaim::lockFileName(id);
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).permissions() & QFileDevice::ReadOther);
        EXPECT_EQ(QFileInfo(file).dir().absolutePath(), QDir(SiteClaim::claimFolder()).absolutePath());
        EXPECT_FALSE(SiteClaim::claimFolder().startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR")));

        first.release();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_FALSE(SiteClaim::isClaimed(id));
        EXPECT_TRUE(second.acquire(id, &why));
    }
    SiteClaim none;
    QString why;
    EXPECT_FALSE(none.acquire(QString(), &why));
    EXPECT_FALSE(why.isEmpty());
}

TEST(SiteClaim, IdsThatLookAlikeGetTheirOwnFiles)
{
    const QString base = unique(QStringLiteral("p"));
    const QString pairs[][2] = {
        {base + QStringLiteral("/a"), base + QStringLiteral("_a")},
        {base + QString(80, QLatin1Char('y')) + QLatin1Char('1'), base + QString(80, QLatin1Char('y')) + QLatin1Char('2')},
        {base + QStringLiteral("A"), base + QStringLiteral("a")},
    };
    for (const auto& p : pairs) {
        EXPECT_NE(SiteClaim::lockFileName(p[0]), SiteClaim::lockFileName(p[1]));
        SiteClaim a;
        SiteClaim b;
        EXPECT_TRUE(a.acquire(p[0], nullptr)) << p[0].toStdString();
        EXPECT_TRUE(b.acquire(p[1], nullptr)) << p[1].toStdString();
    }
    // Plain names stay readable; nothing leaves the folder.
    EXPECT_EQ(SiteClaim::lockFileName(QStringLiteral("VXS12")), QStringLiteral("VXS12.lock"));
    for (const QString& id : {QStringLiteral(".."), QStringLiteral("../../x"), QStringLiteral("a/b")})
        EXPECT_FALSE(SiteClaim::lockFileName(id).contains(QLatin1Char('/'))) << id.toStdString();
    EXPECT_FALSE(SiteClaim::lockFileName(QStringLiteral("..")).startsWith(QLatin1Char('.')));
}

TEST(SiteClaim, AnotherProcessHoldsIt)
{
    const QString id = unique(QStringLiteral("VXS"));
    {
        ClaimedElsewhere other(id);
        ASSERT_TRUE(other.held());
        SiteClaim mine;
        QString why;
        EXPECT_FALSE(mine.acquire(id, &why));
        EXPECT_TRUE(SiteClaim::isClaimed(id));
        // The holder dies without releasing: the claim goes with it.
        other.release();
        EXPECT_TRUE(mine.acquire(id, &why)) << why.toStdString();
    }
    // And while this process holds it, another process cannot take it.
    SiteClaim mine;
    ASSERT_TRUE(mine.acquire(id, nullptr));
    ClaimedElsewhere other(id);
    EXPECT_FALSE(other.held());
}

// Another program that differs from this one in what used to keep claims apart: its runtime
// folder (its own, or none at all), or its user. Each sees this one's claim, and this one its.
TEST(SiteClaim, EveryUserAndRuntimeFolderSeesTheClaim)
{
    QTemporaryDir other_runtime;
    ASSERT_TRUE(other_runtime.isValid());
    ::chmod(other_runtime.path().toLocal8Bit().constData(), 0700);
    const passwd* nobody = ::getpwnam("nobody");
    struct Case {
        const char* what;
        std::function<bool()> become;  // run in the child before it claims
    };
    const Case cases[] = {
        {"another runtime folder",
         [&] { return ::setenv("XDG_RUNTIME_DIR", other_runtime.path().toLocal8Bit().constData(), 1) == 0; }},
        {"no runtime folder", [] { return ::unsetenv("XDG_RUNTIME_DIR") == 0; }},
        {"another user",
         [nobody] { return nobody && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "another user" && (::geteuid() != 0 || !nobody)) {
            std::cout << "skipped: another user needs root and a user 'nobody'" << std::endl;
            continue;
        }
        auto other = [&c](const QString& id) {
            return std::make_unique<HeldElsewhere>([&c, id](auto hold) {
                SiteClaim claim;
                hold(c.become() && claim.acquire(id, nullptr));
            });
        };
        const QString id = unique(QStringLiteral("VXS-"));
        {
            SiteClaim mine;
            ASSERT_TRUE(mine.acquire(id, nullptr));
            EXPECT_FALSE(other(id)->held()) << "both hold one programmer";
        }
        const auto theirs = other(id);
        ASSERT_TRUE(theirs->held());
        SiteClaim mine;
        QString why;
        EXPECT_FALSE(mine.acquire(id, &why)) << "both hold one programmer";
        EXPECT_TRUE(why.contains(QStringLiteral("in use"))) << why.toStdString();
        EXPECT_TRUE(SiteClaim::isClaimed(id));
        theirs->release();  // dies holding it; its lock file stays behind
        EXPECT_TRUE(mine.acquire(id, &why)) << why.toStdString();
    }
}

} // namespace

// A lock held only for an instant (another process's scan looking at the claim) does not refuse
// a claim; a holder that stays does.
TEST(SiteClaim, AGlanceAtTheLockDoesNotRefuseTheClaim)
{
    const QString id = unique(QStringLiteral("VXS"));
    auto glance = std::make_unique<SiteClaim>();
    ASSERT_TRUE(glance->acquire(id, nullptr));
    std::thread let_go([&glance] {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        glance->release();
    });
    SiteClaim mine;
    QString why;
    EXPECT_TRUE(mine.acquire(id, &why)) << why.toStdString();
    let_go.join();
}
