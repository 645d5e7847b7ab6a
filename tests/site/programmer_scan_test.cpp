// The programmers on the bus: identities, kinds, versions and claims, and the identity rules
// on enumerated device lists (serial numbers missing or shared).
#include "site/programmer_scan.h"
#include "site/site_claim.h"
#include "usb_hid/usb_hid_find.h"
#include "vexa/vexa_device.h"

#include "vexasim_control.h"

#include <gtest/gtest.h>

namespace {

// Both hooks reset the simulator, and SetUp then empties its device list too, so each test sees
// exactly the devices it adds itself, in the order it adds them.
class ScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vexasim::reset();
        vexasim::clearDevices();
    }
    void TearDown() override { vexasim::reset(); }
};

QString simSerial(vexasim::DeviceId id)
{
    return QString::fromStdString(vexasim::deviceSerial(id));
}

TEST_F(ScanTest, EveryProgrammerInEnumerationOrder)
{
    const auto unrelated = vexasim::addDevice(vexasim::DeviceKind::UnrelatedHid);
    const auto app = vexasim::addDevice(vexasim::DeviceKind::Application);
    const auto boot = vexasim::addDevice(vexasim::DeviceKind::Bootloader);
    const auto other = vexasim::addDevice(vexasim::DeviceKind::OtherGeneration);
    const auto app2 = vexasim::addDevice(vexasim::DeviceKind::Application);
    // These versions differ from the ones expected of the first application programmer, yet the
    // table below expects an empty list for this device: its claim must keep the scan from asking
    // for them.
    vexasim::setVersions({2, 27, {4710, 4712}}, app2);
    vexasim::setVersions({1, 12, {4710}}, other);
    (void)unrelated;

    // The claim lives until the end of the test, so it covers both scans.
    SiteClaim held;
    ASSERT_TRUE(held.acquire(simSerial(app2), nullptr));

    const std::vector<ProgrammerInfo> found = scanProgrammers(true);
    struct Want {
        vexasim::DeviceId dev;
        ProgrammerKind kind;
        std::vector<int> versions;
        bool claimed;
    };
    // Five devices are on the bus but four rows are expected, because the unrelated HID device is
    // left out. Versions arrive flattened into one list: {1, 12, {4710}} set on the simulator
    // comes back as {1, 12, 4710}.
    const Want want[] = {
        {app, ProgrammerKind::Application, {2, 26, 4710, 4711}, false},
        {boot, ProgrammerKind::Bootloader, {}, false},
        {other, ProgrammerKind::OtherGeneration, {1, 12, 4710}, false},
        {app2, ProgrammerKind::Application, {}, true},  // claimed: not opened
    };
    // Must stop the test on a mismatch, since the loop indexes want by the size of found.
    ASSERT_EQ(found.size(), std::size(want));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].identity.id, simSerial(want[i].dev));
        EXPECT_EQ(found[i].identity.serial, simSerial(want[i].dev));
        EXPECT_EQ(found[i].identity.path.toStdString(), vexasim::devicePath(want[i].dev));
        EXPECT_EQ(found[i].kind, want[i].kind);
        EXPECT_EQ(found[i].versions, want[i].versions);
        EXPECT_EQ(found[i].claimed, want[i].claimed);
        EXPECT_EQ(vexasim::openHandles(want[i].dev), 0);  // each closed again
    }
    EXPECT_EQ(vexasim::received(0x10, app2), 0u);

    // Without versions nothing is opened at all.
    vexasim::resetCounters(app);
    // The first scan did exchange data with this programmer to read its versions, so its counters
    // are cleared beforehand; a zero total afterwards then belongs to this scan alone.
    const std::vector<ProgrammerInfo> quick = scanProgrammers(false);
    ASSERT_EQ(quick.size(), 4u);
    EXPECT_TRUE(quick[0].versions.empty());
    EXPECT_EQ(vexasim::counters(app).received_total, 0u);
    EXPECT_EQ(programmerKindName(quick[1].kind), QStringLiteral("bootloader"));
    EXPECT_EQ(programmerKindName(quick[2].kind), QStringLiteral("other"));
    EXPECT_EQ(programmerKindName(quick[0].kind), QStringLiteral("application"));
}

TEST(ProgrammerIdentity, SerialWhenUniqueElsePath)
{
    auto rec = [](const char* path, std::uint16_t vid, std::uint16_t pid, const wchar_t* serial) {
        HidDeviceRecord r;
        r.path = path;
        r.vendor_id = vid;
        r.product_id = pid;
        r.serial_number = serial;
        return r;
    };
    // Uniqueness is judged over both programmer kinds together: "0001" appears once under each
    // vendor and product pair, and that is enough to make both records fall back to their paths.
    const std::vector<HidDeviceRecord> records = {
        rec("/dev/hidraw0", 0x046D, 0xC52B, L"K1"),    // not a programmer
        rec("/dev/hidraw1", 0x4710, 0x5001, L"A1"),
        rec("/dev/hidraw2", 0x4710, 0x5001, L""),      // reports none
        rec("/dev/hidraw3", 0x4710, 0x5001, L"0001"),  // two programmers with one serial
        rec("/dev/hidraw4", 0x5632, 0x5658, L"0001"),
        rec("/dev/hidraw5", 0x5632, 0x5658, L"B9"),
    };
    struct Want {
        const char* id;
        const char* serial;
        ProgrammerKind kind;
    };
    // Only the id falls back to the path. The serial stays as the device reported it, so hidraw3
    // keeps "0001" and hidraw2 keeps an empty one.
    const Want want[] = {
        {"A1", "A1", ProgrammerKind::Application},
        {"/dev/hidraw2", "", ProgrammerKind::Application},
        {"/dev/hidraw3", "0001", ProgrammerKind::Application},
        {"/dev/hidraw4", "0001", ProgrammerKind::Bootloader},
        {"B9", "B9", ProgrammerKind::Bootloader},
    };
    // Takes the records directly, so these cases need neither the simulator nor the fixture.
    const std::vector<ProgrammerInfo> found = programmer_scan::identify(records);
    ASSERT_EQ(found.size(), std::size(want));
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i].identity.id, QString::fromLatin1(want[i].id));
        EXPECT_EQ(found[i].identity.serial, QString::fromLatin1(want[i].serial));
        EXPECT_EQ(found[i].kind, want[i].kind);
    }
}

} // namespace
