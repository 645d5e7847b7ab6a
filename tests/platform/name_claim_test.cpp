// System-wide name claims: within one process and across real processes.
#include "helper_process.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Claims are system-wide, so a random part keeps a parallel test run from holding the same name.
std::string uniqueName(const std::string& stem)
{
    return stem + "-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

QProcessEnvironment nameEnv(const std::string& name)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("TRV_HELPER_NAME"), QString::fromStdString(name));
    return env;
}

TEST(NameClaim, OneHolderPerNameWithinTheProcess)
{
    const std::string long_tail(1000, 'x');
    // Device paths, a path with dots, control characters and an overlong name: a claim must work
    // for names that could not serve as a file name as they stand.
    const std::string names[] = {
        uniqueName("/dev/hidraw0"),
        uniqueName("hid#vid_4710&pid_5001#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
        uniqueName("../../etc/passwd"),
        uniqueName("名前 with blanks\tand\nnewline"),
        uniqueName(long_tail),
        uniqueName("\\\\?\\hid#x"),
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 60));
        std::unique_ptr<platform::NameClaim> first = platform::claimName(name);
        ASSERT_TRUE(first);
        EXPECT_FALSE(platform::claimName(name));
        // The claim lives as long as its object, so resetting it is the release that the next
        // claim needs.
        first.reset();
        std::unique_ptr<platform::NameClaim> again = platform::claimName(name);
        EXPECT_TRUE(again);
    }
    EXPECT_FALSE(platform::claimName(""));
}

TEST(NameClaim, NamesThatLookAlikeAreDistinct)
{
    // The same readable prefix, or texts that clean up to the same file-name characters.
    const std::string base = uniqueName("p");
    const std::string pairs[][2] = {
        {base + "/a", base + "_a"},
        {base + std::string(60, 'y') + "1", base + std::string(60, 'y') + "2"},
        {base + "A", base + "a"},
    };
    for (const auto& p : pairs) {
        // Both claims are held at the same time, so two names that ended up on one lock would show
        // as a refusal of the second.
        auto a = platform::claimName(p[0]);
        auto b = platform::claimName(p[1]);
        EXPECT_TRUE(a) << p[0];
        EXPECT_TRUE(b) << p[1];
    }
}

TEST(NameClaim, AcrossProcesses)
{
    const std::string name = uniqueName("/dev/hidraw7");

    // Another process holds it: this process and a third one are refused.
    auto holder = std::make_unique<HelperProcess>("claim", nameEnv(name));
    // Waiting for the report makes sure the holder has the claim before this process tries.
    ASSERT_EQ(holder->report(), QStringLiteral("claimed"));
    EXPECT_FALSE(platform::claimName(name));
    {
        HelperProcess third("claim", nameEnv(name));
        EXPECT_EQ(third.report(), QStringLiteral("refused"));
    }

    // The holder dies without closing anything: the claim goes with it.
    holder->kill();
    holder.reset();
    std::unique_ptr<platform::NameClaim> mine = platform::claimName(name);
    ASSERT_TRUE(mine);
    {
        HelperProcess other("claim", nameEnv(name));
        EXPECT_EQ(other.report(), QStringLiteral("refused"));
    }

    // Released here, claimed there; released there on an orderly end, claimed here again.
    mine.reset();
    HelperProcess next("claim", nameEnv(name));
    ASSERT_EQ(next.report(), QStringLiteral("claimed"));
    EXPECT_FALSE(platform::claimName(name));
    next.closeInput();
    // The child gives up the claim after its loop on standard input ends, so its exit must be
    // awaited before the name is tried again.
    ASSERT_TRUE(next.waitForExit());
    EXPECT_TRUE(platform::claimName(name));
}

TEST(NameClaim, ChildProcessesDoNotKeepTheClaim)
{
    const std::string name = uniqueName("inherit");
    std::unique_ptr<platform::NameClaim> mine = platform::claimName(name);
    ASSERT_TRUE(mine);
    QProcess child;
    // Started while the claim is held, so a handle open to children would be inherited. The 20
    // seconds keep this child alive during the check; had it kept the claim, the helper would
    // report refused.
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("20")});
    ASSERT_TRUE(child.waitForStarted());
    mine.reset();
    HelperProcess other("claim", nameEnv(name));
    EXPECT_EQ(other.report(), QStringLiteral("claimed"));
    child.kill();
    child.waitForFinished();
}

} // namespace
