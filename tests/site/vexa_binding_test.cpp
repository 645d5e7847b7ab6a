// A session bound to one programmer finds, opens and reconnects only that one, in any of its
// modes, whatever else is on the bus; unbound it keeps taking the first programmer found.
#include "vexa/vexa_device.h"

#include "vexasim_control.h"

#include <gtest/gtest.h>

namespace {

class BindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexasim::reset();
        vexasim::clearDevices();
        first = vexasim::addDevice(vexasim::DeviceKind::Application);
        second = vexasim::addDevice(vexasim::DeviceKind::Application);
        third = vexasim::addDevice(vexasim::DeviceKind::Bootloader);
    }
    void TearDown() override
    {
        vexa.close();
        vexasim::reset();
    }
    static QString serialOf(vexasim::DeviceId id) { return QString::fromStdString(vexasim::deviceSerial(id)); }
    int handlesElsewhere(vexasim::DeviceId mine) const
    {
        int n = 0;
        for (vexasim::DeviceId d : {first, second, third})
            if (d != mine)
                n += vexasim::openHandles(d);
        return n;
    }

    vexasim::DeviceId first = -1, second = -1, third = -1;
    VexaDevice vexa;
};

TEST_F(BindingTest, OnlyTheBoundProgrammerIsOpened)
{
    // Unbound: the first application programmer, as always.
    EXPECT_EQ(vexa.findAndOpenDevice(), 1);
    EXPECT_EQ(vexa.devicePath(), vexasim::devicePath(first));
    vexa.close();

    struct Case {
        vexasim::DeviceId dev;
        QString id;
        int code;
    };
    const Case cases[] = {
        {second, serialOf(second), 1},
        {third, serialOf(third), 2},  // a bootloader is opened as such
        {second, QString::fromStdString(vexasim::devicePath(second)), 1},  // by its path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        vexa.bindTo(c.id);
        EXPECT_EQ(vexa.boundSite(), c.id);
        EXPECT_EQ(vexa.findAndOpenDevice(), c.code);
        EXPECT_EQ(vexa.devicePath(), vexasim::devicePath(c.dev));
        EXPECT_EQ(handlesElsewhere(c.dev), 0);
        // No other candidate after it.
        EXPECT_EQ(vexa.checkOpenNextFindedDevice(), 0);
        EXPECT_EQ(handlesElsewhere(c.dev), 0);
        vexa.close();
    }

    // The searches of a firmware update: the mode asked for, of the bound programmer only.
    vexa.bindTo(serialOf(second));
    EXPECT_FALSE(vexa.findAndOpenBootloader());  // the bootloader on the bus is another programmer
    EXPECT_TRUE(vexa.findAndOpenObjDevice());
    EXPECT_EQ(vexa.devicePath(), vexasim::devicePath(second));
    vexa.close();

    // Absent: nothing is opened, the others stay untouched.
    vexa.bindTo(QStringLiteral("VXS999"));
    EXPECT_EQ(vexa.findAndOpenDevice(), 0);
    EXPECT_FALSE(vexa.isOpen());
    EXPECT_EQ(handlesElsewhere(-1), 0);

    vexa.bindTo(QString());
    EXPECT_EQ(vexa.findAndOpenDevice(), 1);
    EXPECT_EQ(vexa.devicePath(), vexasim::devicePath(first));
}

TEST_F(BindingTest, FollowsItsProgrammerAcrossModesAndReplugs)
{
    vexa.bindTo(serialOf(second));
    ASSERT_EQ(vexa.findAndOpenDevice(), 1);
    const std::string app_path = vexa.devicePath();

    vexasim::setMode(second, vexasim::DeviceKind::Bootloader);
    vexa.close();
    EXPECT_TRUE(vexa.findAndOpenBootloader());
    EXPECT_NE(vexa.devicePath(), app_path);
    EXPECT_EQ(vexa.devicePath(), vexasim::devicePath(second));
    EXPECT_EQ(handlesElsewhere(second), 0);

    vexasim::setMode(second, vexasim::DeviceKind::Application);
    vexasim::unplug(second);
    vexa.close();
    EXPECT_EQ(vexa.findAndOpenDevice(), 0);  // the first is present, but not ours
    EXPECT_EQ(handlesElsewhere(second), 0);
    vexasim::replug(second);
    EXPECT_EQ(vexa.findAndOpenDevice(), 1);
    EXPECT_EQ(vexa.devicePath(), app_path);
    EXPECT_TRUE(vexa.checkVexa({0x80}).ret);
}

} // namespace
