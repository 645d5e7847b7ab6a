// The simulated programmer on the wire: identities, the check command, faults, timing, threads.
#include "raw_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

using namespace vexasim;

namespace {

class SimLink : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
};

struct Found {
    std::string path;
    uint16_t vid, pid;
    std::wstring manu, prod;
};

// Zero for vendor and product matches any device. The strings are copied, with null turned into
// empty ones, because the list is freed before the result is returned.
std::vector<Found> enumerateAll()
{
    std::vector<Found> out;
    hid_device_info* list = hid_enumerate(0, 0);
    for (hid_device_info* i = list; i; i = i->next)
        out.push_back({i->path, i->vendor_id, i->product_id, i->manufacturer_string ? i->manufacturer_string : L"",
                       i->product_string ? i->product_string : L""});
    hid_free_enumeration(list);
    return out;
}

}  // namespace

TEST_F(SimLink, IdentitiesOfEveryDeviceKind)
{
    // A reset leaves one application programmer on the bus. The devices added here follow it in
    // order, so the indices below match the order of these calls.
    addDevice(DeviceKind::UnrelatedHid);
    addDevice(DeviceKind::Bootloader);
    addDevice(DeviceKind::OtherGeneration);
    const auto all = enumerateAll();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].vid, 0x4710);
    EXPECT_EQ(all[0].pid, 0x5001);
    // rfind with position 0 tests for a prefix: it can match at the start or not at all, so
    // trailing text in the string does not matter.
    EXPECT_EQ(all[0].manu.rfind(L"TRELVIC", 0), 0u);
    EXPECT_EQ(all[0].prod.rfind(L"VEXA", 0), 0u);
    EXPECT_NE(all[1].manu.rfind(L"TRELVIC", 0), 0u);  // unrelated device: not a programmer
    EXPECT_EQ(all[2].vid, 0x5632);
    EXPECT_EQ(all[2].pid, 0x5658);
    // The other generation has neither of the known vendor IDs but carries the same text prefixes,
    // so the strings are what mark it as related.
    EXPECT_NE(all[3].vid, 0x4710);
    EXPECT_NE(all[3].vid, 0x5632);
    EXPECT_EQ(all[3].manu.rfind(L"TRELVIC", 0), 0u);
    EXPECT_EQ(all[3].prod.rfind(L"VEXA", 0), 0u);
    for (const auto& f : all)
        EXPECT_NE(f.path.find("hid"), std::string::npos);

    // filtering by IDs
    hid_device_info* boot = hid_enumerate(0x5632, 0x5658);
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->next, nullptr);
    hid_free_enumeration(boot);
}

TEST_F(SimLink, OpenFailsForAbsentPathWithWideError)
{
    EXPECT_EQ(hid_open_path("/dev/hidraw-nothing"), nullptr);
    // No handle exists after a failed open, so the message has to come from the global error that
    // hid_error returns for null.
    const wchar_t* e = hid_error(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_GT(std::wcslen(e), 0u);

    unplug();
    EXPECT_EQ(hid_enumerate(0, 0), nullptr);
    RawHost h;
    EXPECT_FALSE(h.open());
}

TEST_F(SimLink, CheckReplyCarriesVersionsChipStateAndCurrent)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    auto r = h.exchange(0x10, {0x85});
    ASSERT_TRUE(r);
    // After the versions comes the model count 2, then 0x1266 = 4710 and 0x1267 = 4711, low byte
    // first, and two state bytes. The current 0x04E2 is 1250 in hundredths of a mA.
    const Bytes expect{2, 26, 0, 2, 0x66, 0x12, 0x67, 0x12, 1, 1, 0xE2, 0x04};  // 12.5 mA
    EXPECT_EQ(*r, expect);
    EXPECT_EQ(lastCheckParam(), 0x85);

    setVersions({2, 25, {4710}});
    removeChip();
    setChipCheck(0);
    r = h.exchange(0x10);
    ASSERT_TRUE(r);
    // With one model the reply is two bytes shorter, so the fields behind the list move. Code that
    // reads them must go by the count in byte 3.
    EXPECT_EQ(*r, (Bytes{2, 25, 0, 1, 0x66, 0x12, 0, 0, 0, 0}));
    // A check without a parameter records -1, which no byte value can equal, so it also shows that
    // the earlier 0x85 was not kept.
    EXPECT_EQ(lastCheckParam(), -1);

    setCheckReplyLayout(2);
    r = h.exchange(0x10);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 7u);
}

TEST_F(SimLink, UnknownCommandsAndUnrelatedDevice)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    auto r = h.exchange(0x7F);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Bytes{0xAA});

    reset();
    clearDevices();
    addDevice(DeviceKind::UnrelatedHid);
    RawHost u;
    ASSERT_TRUE(u.open(kUnrelatedVendorId, kUnrelatedProductId));
    EXPECT_TRUE(u.send(0x10));
    auto none = u.readRaw(50);
    // Two outcomes are kept apart here: a value with no bytes means that nothing came in time,
    // whereas no value would mean a read error.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(SimLink, ReplyFaults)
{
    RawHost h;
    ASSERT_TRUE(h.open());

    armFault({FaultKind::NoReply, 0x10});
    EXPECT_TRUE(h.send(0x10));
    auto r = h.readRaw(100);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(h.exchange(0x10));  // one shot only

    Fault sh{FaultKind::ShortReply, 0x10};
    sh.short_len = 10;
    armFault(sh);
    EXPECT_TRUE(h.send(0x10));
    r = h.readRaw();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 10u);

    Fault wr{FaultKind::WrongCommand, 0x10};
    wr.other_cmd = 0x11;
    armFault(wr);
    EXPECT_TRUE(h.send(0x10));
    r = h.readRaw();
    ASSERT_TRUE(r);
    // Checks for a full 64-byte report, so the command code in the first byte is the one thing
    // this fault is shown to change.
    ASSERT_EQ(r->size(), 64u);
    EXPECT_EQ((*r)[0], 0x11);

    Fault dl{FaultKind::DelayedReply, 0x10};
    dl.delay_ms = 300;
    armFault(dl);
    // The reply is held for 300 ms and the wait ends after 200, so this exchange fails. The reply
    // is not lost: the next line picks it up without sending again.
    EXPECT_FALSE(h.exchange(0x10, {}, 200));
    EXPECT_TRUE(h.reply(0x10, 500));  // arrives late

    Fault persistent{FaultKind::NoReply, 0x10};
    // A count of -1 keeps the fault armed after use. Two checks go unanswered and one fault is
    // still pending, until clearFaults removes it.
    persistent.times = -1;
    armFault(persistent);
    EXPECT_FALSE(h.exchange(0x10, {}, 30));
    EXPECT_FALSE(h.exchange(0x10, {}, 30));
    EXPECT_EQ(pendingFaults(), 1);
    clearFaults();
    EXPECT_TRUE(h.exchange(0x10));
}

TEST_F(SimLink, UnplugAndReplug)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    const std::string path = devicePath();
    unplug();
    EXPECT_FALSE(h.send(0x10));
    EXPECT_FALSE(h.readRaw(10));  // error, not a timeout
    EXPECT_EQ(hid_open_path(path.c_str()), nullptr);

    replug(kFirstProgrammer, 100);
    EXPECT_FALSE(isPresent());
    // 150 ms exceeds the replug delay of 100 ms, so the device must be back by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(isPresent());
    EXPECT_FALSE(h.send(0x10));  // the old handle stays dead
    RawHost again;
    ASSERT_TRUE(again.open());
    EXPECT_TRUE(again.exchange(0x10));
}

TEST_F(SimLink, UnplugInTheMiddleOfAStream)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    Fault f{FaultKind::UnplugMidStream, 0x12};
    f.after_reports = 3;
    f.delay_ms = -1;
    armFault(f);
    // The stream is opened with 0x11 before any data goes out. The fault is bound to 0x12, so this
    // report does not count towards its three.
    ASSERT_TRUE(h.exchange(0x11, {12, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));  // any send start
    EXPECT_TRUE(h.send(0x12, pattern(62)));
    EXPECT_TRUE(h.send(0x12, pattern(62)));
    EXPECT_TRUE(h.send(0x12, pattern(62)));  // the third is swallowed by the unplug
    // The host learns of the loss one report late: the third send still succeeds, and this fourth
    // one is the first to fail.
    EXPECT_FALSE(h.send(0x12, pattern(62)));
    EXPECT_FALSE(isPresent());
}

TEST_F(SimLink, CountersPerCommandCode)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    resetCounters();
    h.exchange(0x10);
    h.exchange(0x10);
    // 0x7E is not a known command, but it must be counted as received all the same and be part of
    // the total of 3.
    h.exchange(0x7E);
    EXPECT_EQ(received(0x10), 2u);
    EXPECT_EQ(sent(0x10), 2u);
    EXPECT_EQ(received(0x7E), 1u);
    EXPECT_EQ(counters().received_total, 3u);
}

// What the programmer's own delays add to its replies is counted apart from the wire, and each
// run of packets of one code is a phase (its first reply may share the frame of its command).
TEST_F(SimLink, CountersNameTheProgrammersDelaysAndPhases)
{
    setUsbTiming(true);
    RawHost h;
    ASSERT_TRUE(h.open());
    resetCounters();
    ASSERT_TRUE(h.exchange(0x10));
    ASSERT_TRUE(h.exchange(0x10));
    EXPECT_EQ(counters().device_us[0x10], 0u) << "a reply that waits only for its frame is the wire's";
    Fault slow{FaultKind::DelayedReply, 0x10};
    slow.delay_ms = 20;
    armFault(slow);
    ASSERT_TRUE(h.exchange(0x10, {}, 500));
    ASSERT_TRUE(h.exchange(0x7E));
    ASSERT_TRUE(h.exchange(0x10));
    const Counters c = counters();
    EXPECT_GE(c.device_us[0x10], 19000u);
    EXPECT_LE(c.device_us[0x10], 20000u);
    EXPECT_EQ(c.device_us_total, c.device_us[0x10]);
    EXPECT_EQ(c.phases[0x10], 2u);  // 0x10 0x10 0x10, then 0x7E, then 0x10 again
    EXPECT_EQ(c.phases[0x7E], 1u);
    resetCounters();
    ASSERT_TRUE(h.exchange(0x10));
    EXPECT_EQ(counters().phases[0x10], 1u) << "a phase starts again after a reset";
}

TEST_F(SimLink, TimingModelCostsAtLeastOneMillisecondPerReport)
{
    setUsbTiming(true);
    RawHost h;
    ASSERT_TRUE(h.open());
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(h.exchange(0x10));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    // Twenty writes have nineteen gaps between them, so 19 ms is the least the model allows. The
    // replies may add to that, hence no upper limit.
    EXPECT_GE(ms, 19);  // 20 writes at least 1 ms apart
}

TEST_F(SimLink, ReaderAndWriterOnDifferentThreads)
{
    RawHost h;
    ASSERT_TRUE(h.open());
    constexpr int N = 300;
    std::atomic<int> got{0};
    std::thread reader([&] {
        uint8_t buf[64];
        while (got < N) {
            // The timeout ends the loop if a reply is missing, so the join below returns and the
            // count shows how many are lacking.
            const int n = hid_read_timeout(h.handle(), buf, sizeof buf, 500);
            if (n <= 0)
                break;
            if (buf[0] == 0x10)
                ++got;
        }
    });
    // The writer does not wait for replies, so up to 300 of them may queue while the reader
    // catches up, and none may be dropped.
    for (int i = 0; i < N; ++i)
        ASSERT_TRUE(h.send(0x10));
    reader.join();
    EXPECT_EQ(got, N);
}

TEST_F(SimLink, JumpToBootloaderReEnumerates)
{
    setReenumerateDelayMs(100);
    RawHost h;
    ASSERT_TRUE(h.open());
    auto r = h.exchange(0x60);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, Bytes{0x55});
    // 60 ms lies inside the 100 ms delay, so the device must still be gone. The second sleep
    // brings the total to about 180 ms, when it must be back.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_FALSE(isPresent());
    EXPECT_FALSE(h.send(0x10));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_TRUE(isPresent());
    EXPECT_EQ(deviceKind(), DeviceKind::Bootloader);
    RawHost b;
    ASSERT_TRUE(b.open(kBootVendorId, kBootProductId));
    EXPECT_FALSE(b.exchange(0x10, {}, 50));  // the bootloader does not answer the check
}

TEST_F(SimLink, OtherGenerationAnswersCheckAndJumps)
{
    // Removes the default programmer, so that the calls without an ID below refer to the device
    // added next.
    clearDevices();
    addDevice(DeviceKind::OtherGeneration);
    setReenumerateDelayMs(20);
    RawHost h;
    ASSERT_TRUE(h.open(kOtherGenVendorId, kOtherGenProductId));
    auto r = h.exchange(0x10);
    ASSERT_TRUE(r);
    // The first version number is 1 here, while the default programmer reports 2, so the reply
    // itself also tells the generations apart.
    EXPECT_EQ((*r)[0], 1);
    EXPECT_EQ(*h.exchange(0x60), Bytes{0x55});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(deviceKind(), DeviceKind::Bootloader);
}
