// One programmer site: its claim, and its connection monitor following only its own programmer
// through chip changes, unplugging, modes and workers, at a tiny cost while idle.
#include "site/programmer_site.h"

#include "gang_fixture.h"

#include <sys/resource.h>

using namespace gangtest;

namespace {

// The other programmer is added before the site's own one, so code that simply took the first
// device found would pick the wrong one and fail the checks. Only the site's own programmer gets a
// chip.
class SiteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexasim::reset();
        vexasim::clearDevices();
        other = vexasim::addDevice(vexasim::DeviceKind::Application);
        mine = vexasim::addDevice(vexasim::DeviceKind::Application);
        vexasim::insertChip(4710, mine);
        identity.id = serialOf(mine);
        identity.serial = identity.id;
        identity.path = QString::fromStdString(vexasim::devicePath(mine));
    }
    void TearDown() override { vexasim::reset(); }

    vexasim::DeviceId other = -1;
    vexasim::DeviceId mine = -1;
    SiteIdentity identity;
};

// User plus system time of the whole process, all threads included. For 1 s 250000 us of user and
// 0 s 500000 us of system time it gives 1 + 0.75 = 1.75.
double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_F(SiteTest, OneSitePerProgrammer)
{
    ProgrammerSite site(identity, english());
    ProgrammerSite twin(identity, english());
    QString why;
    EXPECT_TRUE(site.claim(&why)) << why.toStdString();
    EXPECT_TRUE(site.claim(&why));  // held already
    // Both sites carry the same identity, so the refusal comes from the claim held by the first
    // object, while a repeated claim by that holder succeeds.
    EXPECT_FALSE(twin.claim(&why));
    EXPECT_TRUE(why.contains(identity.id)) << why.toStdString();
    EXPECT_EQ(site.device().boundSite(), identity.id);
    EXPECT_EQ(site.status().id, identity.id);
}

TEST_F(SiteTest, MonitorFollowsItsProgrammer)
{
    ProgrammerSite site(identity, english());
    // Atomic, so the callback may run on a different thread from the one that reads the count.
    std::atomic<int> reports{0};
    site.on_status = [&](const SiteStatus&) { ++reports; };
    site.startMonitor(10);
    auto link = [&] { return site.status().link; };

    // Each change below is made only after the previous state was seen; otherwise two changes
    // could fall between two checks and one state would never show.
    ASSERT_TRUE(waitFor([&] { return link() == SiteStatus::Link::Connected && site.status().chip_present; }));
    vexasim::removeChip(mine);
    ASSERT_TRUE(waitFor([&] { return !site.status().chip_present; }));
    vexasim::unplug(mine);
    ASSERT_TRUE(waitFor([&] { return link() == SiteStatus::Link::Absent; }));
    vexasim::replug(mine);
    ASSERT_TRUE(waitFor([&] { return link() == SiteStatus::Link::Connected; }));
    vexasim::setMode(mine, vexasim::DeviceKind::Bootloader);
    ASSERT_TRUE(waitFor([&] { return link() == SiteStatus::Link::Bootloader; }));
    vexasim::setMode(mine, vexasim::DeviceKind::Application);
    ASSERT_TRUE(waitFor([&] { return link() == SiteStatus::Link::Connected; }));
    // Reported on changes, not on every check.
    EXPECT_LT(reports.load(), 15);

    // A worker holds the programmer: the monitor stays off the wire until it is done.
    ASSERT_TRUE(site.guard().tryEnter());
    // Gives a check already under way time to finish before the baseline count is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t checks = vexasim::received(0x10, mine);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(vexasim::received(0x10, mine), checks);
    site.guard().leave();
    ASSERT_TRUE(waitFor([&] { return vexasim::received(0x10, mine) > checks; }));

    site.stopMonitor();
    // Read with no settling pause, so stopMonitor() must not return while a check can still reach
    // the programmer.
    const uint64_t last = vexasim::received(0x10, mine);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(vexasim::received(0x10, mine), last);
    // The other programmer on the bus was never opened nor asked.
    EXPECT_EQ(vexasim::received(0x10, other), 0u);
    EXPECT_EQ(vexasim::openHandles(other), 0);
}

TEST_F(SiteTest, IdleSitesCostAlmostNothing)
{
    constexpr int SITES = 8;
    std::vector<std::unique_ptr<ProgrammerSite>> sites;
    for (int i = 0; i < SITES; ++i) {
        const vexasim::DeviceId d = vexasim::addDevice(vexasim::DeviceKind::Application);
        SiteIdentity id;
        // Only the id is filled in; the site has to find its programmer without a serial or path.
        id.id = serialOf(d);
        sites.push_back(std::make_unique<ProgrammerSite>(id, english()));
        sites.back()->startMonitor();
    }
    // Measuring starts once every site is connected, which keeps the cost of searching and opening
    // out of the result.
    ASSERT_TRUE(waitFor([&] {
        for (const auto& s : sites)
            if (s->status().link != SiteStatus::Link::Connected)
                return false;
        return true;
    }));
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Divides by the measured time, as the sleep may overrun. For example, 0.016 s of CPU over 2 s
    // and 8 sites gives 0.001, or 0.1 % of a core. Averaging does not hide a single spinning site:
    // one full core shared by eight is still 0.125, far above the limit.
    const double per_site = (cpuSeconds() - cpu0) / wall / SITES;
    // A site that spins would take a whole core; a polling one a small fraction of a percent.
    EXPECT_LT(per_site, 0.01) << "CPU per idle site: " << per_site * 100 << " % of a core";
    std::printf("CPU per idle site: %.3f %% of a core\n", per_site * 100);
}

} // namespace
