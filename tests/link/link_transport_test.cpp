// HID transport and discovery on the simulated bus.
#include "link_sim_fixture.h"

#include "path_held_elsewhere.h"
#include "usb_hid/usb_hid_device.h"
#include "usb_hid/usb_hid_find.h"


using namespace vexasim;

namespace {

// The reply repeats the first byte, and the simulator hands the third back through
// lastCheckParam(), so both directions can be checked with this one packet.
const VexaBytes CHECK_CMD{0x10, 0x01, 0x80};

// Adds a suite name only. The tests lean on the inherited reset(): after it one simulated device
// is already on the bus, so devicePath() works without addDevice().
class TransportTest : public SimTest {};

} // namespace

TEST_F(TransportTest, ClosedObjectReachesNothing)
{
    UsbHidDevice dev;
    EXPECT_FALSE(dev.isOpen());
    EXPECT_FALSE(dev.send_once_package(CHECK_CMD));
    const HidReadResult r = dev.read_once_package(10);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.data.empty());
    // Zero received packets shows that the send failed on the host side and was not sent and then
    // refused by the device.
    EXPECT_EQ(counters().received_total, 0u);
}

// Takes one open device through the read statuses: 1 for a full 64-byte report, 2 for a shorter
// one, -2 when the time runs out and -1 after unplugging. The closed object in the test above
// gives 0.
TEST_F(TransportTest, ReportSizesAndStatuses)
{
    UsbHidDevice dev;
    ASSERT_TRUE(dev.open(devicePath()));
    ASSERT_TRUE(dev.send_once_package(CHECK_CMD));
    EXPECT_EQ(lastCheckParam(), 0x80);
    HidReadResult r = dev.read_once_package(200);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.data.size(), 64u);
    EXPECT_EQ(r.data[0], 0x10);

    // Bytes beyond the 64th are cut: the device still sees one check command.
    VexaBytes long_cmd = CHECK_CMD;
    // Six bytes more than one report. A second report made from them could leave an extra reply,
    // which would upset the short-reply read further down.
    long_cmd.resize(70, 0x11);
    ASSERT_TRUE(dev.send_once_package(long_cmd));
    EXPECT_EQ(dev.read_once_package(200).status, 1);

    // The fault must be armed before the command goes out. It applies to command 0x10 and cuts the
    // reply to 10 bytes.
    Fault f;
    f.kind = FaultKind::ShortReply;
    f.cmd = 0x10;
    f.short_len = 10;
    armFault(f);
    ASSERT_TRUE(dev.send_once_package(CHECK_CMD));
    r = dev.read_once_package(200);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.data.size(), 10u);

    // No command is outstanding, so the read has to wait out its 50 ms. The bounds allow 5 ms for
    // coarse timers and 100 ms for a busy machine.
    const auto t0 = std::chrono::steady_clock::now();
    r = dev.read_once_package(50);
    EXPECT_EQ(r.status, -2);
    EXPECT_TRUE(r.data.empty());
    EXPECT_GE(msSince(t0), 45);
    EXPECT_LT(msSince(t0), 150);

    // The object stays open here; losing the device must show as -1 and not as another timeout.
    unplug();
    EXPECT_FALSE(dev.send_once_package(CHECK_CMD));
    EXPECT_EQ(dev.read_once_package(10).status, -1);
}

TEST_F(TransportTest, ClaimRefusesASecondHolderInProcess)
{
    const std::string path = devicePath();
    UsbHidDevice first;
    UsbHidDevice second;
    ASSERT_TRUE(first.open(path));
    EXPECT_FALSE(second.open(path));
    EXPECT_FALSE(second.isOpen());
    EXPECT_TRUE(first.open(path)) << "the holder releases its own claim first";
    EXPECT_TRUE(first.reopen());
    first.close();
    EXPECT_TRUE(second.open(path));
    EXPECT_EQ(first.path(), path) << "the path stays after closing";

    UsbHidDevice nothing;
    EXPECT_FALSE(nothing.open("/dev/hidraw-does-not-exist"));
    EXPECT_FALSE(nothing.isOpen());
    // The object named second has held the path since its open above. If the failed open of the
    // missing path had dropped that claim, this open would succeed.
    UsbHidDevice third;
    EXPECT_FALSE(third.open(path)) << "a failed open must not have released another holder's claim";
}

TEST_F(TransportTest, ClaimRefusedAcrossProcesses)
{
    const std::string path = devicePath();
    PathHeldElsewhere other(path);
    // Without this the refusal below would prove nothing about the other holder.
    ASSERT_TRUE(other.held());
    UsbHidDevice dev;
    EXPECT_FALSE(dev.open(path));
    other.release();
    EXPECT_TRUE(dev.open(path)) << "the claim vanishes with its holder";
}

// The name begins at the first "hid", found in either case, and is lower-cased, so two spellings
// of one device share a claim. A path without "hid" is kept whole: "/Dev/Usb/001" becomes
// "/dev/usb/001".
TEST(UsbHidDeviceClaimName, StartsAtHid)
{
    EXPECT_EQ(UsbHidDevice::claimName("/dev/HIDraw3"), "hidraw3");
    EXPECT_EQ(UsbHidDevice::claimName("\\\\?\\HID#VID_4710&PID_5001#7&1"), "hid#vid_4710&pid_5001#7&1");
    EXPECT_EQ(UsbHidDevice::claimName("/Dev/Usb/001"), "/dev/usb/001");
}

TEST_F(TransportTest, ReadDatasReassemblesReports)
{
    UsbHidDevice dev;
    ASSERT_TRUE(dev.open(devicePath()));
    ASSERT_TRUE(dev.send_datas(VexaBytes{0x10, 0x00}));
    ASSERT_TRUE(dev.send_once_package(VexaBytes{0x10, 0x00}));
    // Two commands give two 64-byte replies, 128 bytes, of which 100 are returned. Index 64 is
    // therefore the first byte of the second report.
    HidReadResult r = dev.read_datas(100, 1000);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.data.size(), 100u);
    EXPECT_EQ(r.data[64], 0x10);

    // One reply cannot fill 100 bytes: after 300 ms the status is 0, yet the 64 bytes that came
    // are kept.
    ASSERT_TRUE(dev.send_once_package(VexaBytes{0x10, 0x00}));
    r = dev.read_datas(100, 300);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.data.size(), 64u);
    EXPECT_EQ(dev.read_datas(0).status, 0);
    EXPECT_FALSE(dev.send_datas({}));

    // Two slices of 64 bytes: two reports; the drain then leaves nothing behind.
    ASSERT_TRUE(dev.send_once_package(VexaBytes{0x10, 0x00}));
    ASSERT_TRUE(dev.send_once_package(VexaBytes{0x10, 0x00}));
    dev.free_all_rx();
    EXPECT_EQ(dev.read_once_package(20).status, -2);
}

TEST_F(TransportTest, FindsCandidatesByIdsAndStrings)
{
    // Removes the device that reset() put on the bus, so that the five below are the whole
    // enumeration.
    clearDevices();
    const DeviceId kbd = addDevice(DeviceKind::UnrelatedHid);
    const DeviceId boot1 = addDevice(DeviceKind::Bootloader);
    const DeviceId other = addDevice(DeviceKind::OtherGeneration);
    const DeviceId app = addDevice(DeviceKind::Application);
    const DeviceId boot2 = addDevice(DeviceKind::Bootloader);

    HidFind find;
    EXPECT_EQ(find.findHidDevices().size(), 5u);
    EXPECT_EQ(find.findAllDevicePath().front(), devicePath(kbd));
    EXPECT_EQ(find.findIdDevicePath(kBootVendorId, kBootProductId),
              (std::vector<std::string>{devicePath(boot1), devicePath(boot2)}));
    const std::string tail = devicePath(boot2).substr(devicePath(boot2).size() - 8);
    EXPECT_EQ(find.findIdDevicePath(kBootVendorId, kBootProductId, tail),
              (std::vector<std::string>{devicePath(boot2)}));

    // The position in this list becomes the candidate's index and also sets the order: the
    // application comes first although boot1 was added before it.
    const std::vector<HidIdPair> ids{{kAppVendorId, kAppProductId}, {kBootVendorId, kBootProductId}};
    auto asPairs = [](const std::vector<HidCandidate>& c) {
        std::vector<std::pair<int, std::string>> out;
        for (const HidCandidate& x : c)
            out.push_back({x.index, x.path});
        return out;
    };
    using Pairs = std::vector<std::pair<int, std::string>>;
    const Pairs by_id{{0, devicePath(app)}, {1, devicePath(boot1)}, {1, devicePath(boot2)}};
    EXPECT_EQ(asPairs(find.findListIdDevicePath(ids)), by_id);
    EXPECT_EQ(asPairs(find.findListIdAndManuProductDevicePath(ids)), by_id) << "no strings: ID matches only";
    Pairs all = by_id;
    // Index -1 marks a device found by its strings alone, with no entry in the ID list.
    all.push_back({-1, devicePath(other)});
    EXPECT_EQ(asPairs(find.findListIdAndManuProductDevicePath(ids, L"TRELVIC", L"VEXA")), all)
        << "string matches once each, after the ID matches";
}

TEST(HidFindStrings, PrefixRules)
{
    // A null string leaves its has_ flag false, which differs from a present but empty string.
    // Every record gets the IDs 1 and 2.
    auto rec = [](const std::string& path, const wchar_t* manu, const wchar_t* prod) {
        HidDeviceRecord r;
        r.path = path;
        r.vendor_id = 1;
        r.product_id = 2;
        if (manu) {
            r.manufacturer_string = manu;
            r.has_manufacturer_string = true;
        }
        if (prod) {
            r.product_string = prod;
            r.has_product_string = true;
        }
        return r;
    };
    const std::vector<HidDeviceRecord> devs{
        rec("a", L"TRELVIC", L"VEXA1"), rec("b", L"Other", L"VEXA1"), rec("c", nullptr, L"VEXA"),
        rec("d", L"TRELVIC Ltd", nullptr), rec("e", L"TRELVIC", L"Mouse")};
    auto paths = [](const std::vector<HidCandidate>& c) {
        std::string s;
        for (const HidCandidate& x : c)
            s += x.path;
        return s;
    };
    EXPECT_EQ(paths(HidFind::matchIdAndStrings(devs, {}, L"TRELVIC", L"VEXA")), "a");
    // An empty prefix sets no condition, so "c" passes without any manufacturer string; "d" fails
    // because it has no product string.
    EXPECT_EQ(paths(HidFind::matchIdAndStrings(devs, {}, L"", L"VEXA")), "abc");
    EXPECT_EQ(paths(HidFind::matchIdAndStrings(devs, {}, L"TRELVIC", L"")), "ade");
    // The ID pair fits all five records; "a" fits by its strings too but is listed once.
    EXPECT_EQ(paths(HidFind::matchIdAndStrings(devs, {{1, 2}}, L"TRELVIC", L"VEXA")), "abcde");
}
