// The session with the Vexa programmer: finds and opens it in any of its modes, performs the
// exchanges of every command family, carries the stop signal of a running download and the
// programmer/chip state flags of the connection monitor.
//
// Exclusive use. Every public operation that talks to the programmer holds the session lock for
// the whole operation, from its first command to its last reply (a multi-report stream included),
// so two threads never interleave a command and its reply. A worker that needs several operations
// in a row without any other thread in between holds the session with holdSession() for as long
// as it needs; the lock is recursive, so the holder's own operations still run.
// The stop signal and the state flags are atomics and take no lock. Why an operation failed
// travels in its result, never in the session.
#pragma once

#include "usb_hid/usb_hid_device.h"
#include "usb_hid/usb_hid_find.h"
#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa2_dld_chip_command.h"
#include "vexa/vexa2_dld_command.h"
#include "vexa/vexa2_normal_command.h"
#include "vexa/vexa2_update_command.h"
#include "vexa/vexa_results.h"

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class VexaDevice {
public:
    // USB (vendor ID, product ID) pairs, searched in this order.
    static const std::vector<HidIdPair> VEXA2_ID_LIST;
    static constexpr int OBJ_DEV_IDX = 0;          // application firmware
    static constexpr int BOOTLOADER_DEV_IDX = 1;   // bootloader
    // String prefixes of a programmer of any firmware generation.
    static const std::wstring VEXA_manufacturer_str;
    static const std::wstring VEXA_product_str;

    // Progress of a firmware image stream: (image size, bytes sent).
    using AppProgressCallback = std::function<void(int size, int sent)>;
    // Progress of a program data stream: (program index, program size, bytes sent).
    using ProgramProgressCallback = std::function<void(int index, int size, int sent)>;
    // While alive, no other thread can use the session.
    using SessionHold = std::unique_lock<std::recursive_mutex>;

    VexaDevice();
    ~VexaDevice();
    VexaDevice(const VexaDevice&) = delete;
    VexaDevice& operator=(const VexaDevice&) = delete;

    // ---- Exclusive use ----
    // Blocks until the session is free, then keeps it for the caller's thread.
    SessionHold holdSession();
    // As holdSession(), but returns at once; owns_lock() tells whether the session was taken.
    SessionHold tryHoldSession();

    // ---- Binding to one programmer ----
    // Binds the session to the programmer with the site id `site_id` (its USB serial number, or
    // its USB path when it reports none): from then on every search (findAndOpenDevice(),
    // checkOpenNextFindedDevice(), the searches of a firmware update) considers only that
    // programmer, in whichever mode it is. "" unbinds: the first programmer found, as always.
    void bindTo(const QString& site_id);
    QString boundSite() const;
    // Whether the enumerated device is the programmer with the site id `site_id`: its serial
    // number equals the id, or its path does.
    static bool isSite(const HidDeviceRecord& record, const QString& site_id);

    // ---- Finding, opening, closing ----
    // Searches all candidates (application IDs, bootloader IDs, then string matches) and opens the
    // first that opens. 0 none, 1 application mode, 2 bootloader mode, 3 other firmware generation.
    int findAndOpenDevice();
    // Opens the next candidate of the last search; codes as above. With no candidate left the
    // result is 0 and the device opened before stays open.
    int checkOpenNextFindedDevice();
    bool findAndOpenObjDevice();
    bool findAndOpenBootloader();
    // Closes the transport (device and claim).
    void close();
    bool isOpen() const;
    // Drains every waiting input report.
    void free_all_rx();
    // Path of the last successful open.
    std::string devicePath() const;

    // ---- After a failed exchange ----
    // The operations of a download and of the programmer functions say why they failed in their
    // own result (LinkFailure, vexa/link_result.h); the firmware update's and the peripherals'
    // bool operations only whether they succeeded.
    // Reads and drops the reports the programmer still sends after a failed exchange (the rest
    // of a refused stream, the end report of a failed burn): until none came for `quiet_ms`,
    // at most `max_ms` in all.
    void drainStaleReports(int quiet_ms = 20, int max_ms = 500);

    // ---- Basic exchange ----
    RptResult sendCmdAndReadRpt(const VexaBytes& tx_cmd, int rx_timeout = vexa2::CMD_RPT_WAIT_MS);
    RptResult getAndReadRpt(int rx_timeout = vexa2::CMD_RPT_WAIT_MS);
    // Connection check with the parameter byte(s) `param`; (false) on a closed transport.
    CheckVexaResult checkVexa(const VexaBytes& param = VexaBytes());
    // The hardware and software versions of the last check that was answered (-1 before one).
    int lastHardVersion() const { return last_hard_v.load(); }
    int lastSoftVersion() const { return last_soft_v.load(); }

    // ---- Stop signal and state flags ----
    void setStopSing(bool sing = false) { stop_state = sing; }
    bool isStop() const { return stop_state; }
    void setDeviceState(bool vexa_state, bool chip_state_value);
    bool isVexaOk() const { return vexa_dev_state; }
    bool isChipOk() const { return chip_state; }
    // Busy wait of `ms` milliseconds; nothing for 0 or less.
    static void stransWait(int ms);

    // ---- Firmware update ----
    bool jumpToBootloader();
    // 0 failed or no reply, 1 the held application equals the image, 2 it differs.
    int checkVexaApp(const VexaBytes& app_datas);
    bool eraseVexaApp(long long size = 0, std::uint32_t crc = 0);
    bool startDldApp(long long size = 0, std::uint32_t crc = 0);
    bool dldApp(const VexaBytes& app_datas, const AppProgressCallback& call_back);
    bool checkAppAndJumpRun(long long size = 0, std::uint32_t crc = 0);

    // ---- Generic data-transfer functions ----
    bool doSendDataFun(std::uint8_t fun, std::uint32_t param, const VexaBytes& send_datas, int timeout);
    ReadDataResult doReadDataFun(std::uint8_t fun, std::uint32_t param, std::uint32_t read_len, int timeout);
    ReadDataResult doWrDataFun(std::uint8_t fun, const VexaBytes& w_datas, std::uint32_t r_len, int timeout);

    // ---- Project to programmer ----
    ProjectCheckResult startDldProjectToVexa(const VexaBytes& pj_name, const VexaProgramTable& pj_pg,
                                             int timeout = 2000);
    LinkStatus eraseVexaDldProjectArea(int timeout = 10000);
    // Stops early, with the result reached so far, when the stop signal is set.
    LinkStatus dldProjectToVexa(const std::vector<VexaBytes>& pj_pg_datas, const ProgramProgressCallback& call_back,
                                int timeout = 2000);
    LinkStatus dldProjectToVexaOver(const VexaBytes& pj_cfg = VexaBytes(), int timeout = 2000);
    LinkStatus dldProjectConfigToVexa(const VexaBytes& cfg_datas, int timeout = 2000);
    ProjectConfigResult getProjectConfigFromVexa(int timeout = 2000);
    LinkStatus dldProjectRollCodeToVexa(std::uint8_t area, std::uint16_t addr, const VexaBytes& roll_code,
                                        std::uint8_t step, int timeout = 2000);
    RollCodeResult getProjectRollCodeFromVexa(int timeout = 2000);
    bool setProjectRollCodeIncrease(int timeout = 2000);
    LinkStatus setProjectOffline(std::uint8_t pj_id, std::uint32_t times, const VexaBytes& key, std::uint8_t md = 0,
                                 int timeout = 2000);
    OfflineResult getProjectOffline(std::uint8_t pj_id, int timeout = 2000);
    DeleteResult deleteVexaProject(std::uint8_t pj_id, int timeout = 2000);

    // ---- Download to chip ----
    StartChipResult startProjectToChipFromVexa(int timeout = 2000);
    StartChipResult startProjectToChip(const VexaProgramTable& pj_pg, std::uint8_t option, int timeout = 2000);
    ProgressResult dldProjectToChipFromVexa(int timeout = 2000);
    // Stops early, with the result reached so far, when the stop signal is set.
    LinkStatus dldProjectToChipFronPc(const std::vector<VexaBytes>& pj_pg_datas,
                                      const ProgramProgressCallback& call_back, int timeout = 2000);
    ReadDataResult dldRollCodeToChipFromVexa(int timeout = 2000);
    LinkStatus dldRollCodeToChipFromPc(const VexaBytes& roll_code);
    LinkStatus dldToChipOverFromVexa(int timeout = 2000);
    LinkStatus dldToChipOverFromPc(const VexaBytes& param);
    LinkStatus dldConfigToChipFormPc(const VexaBytes& cfg_datas);

    // ---- Parts ----
    UsbHidDevice& transport() { return dev; }
    const HidFind& finder() const { return find; }
    const Vexa2CommandPack& packer() const { return pack_ctrl; }
    const Vexa2UpdateCommand& updateCommand() const { return update_command; }
    const Vexa2NormalCommand& normalCommand() const { return normal_command; }
    const Vexa2DldCommand& dldVxaCommand() const { return dld_vxa_command; }
    const Vexa2DldChipCommand& dldChipCommand() const { return dld_chip_command; }

private:
    int codeForIndex(int index) const;
    // The candidates of one enumeration, only the bound programmer's while bound.
    std::vector<HidCandidate> boundCandidates(const std::vector<HidDeviceRecord>& records,
                                              const std::vector<HidCandidate>& candidates) const;
    bool openFirstWithId(int id_idx);
    LinkStatus sendOnly(const VexaBytes& tx_cmd);
    // Sends a parameter block as marked packets; waits for the acknowledgement of the first only.
    LinkStatus sendMarkedRun(const VexaBytes& first_pack, int first_carried, const VexaBytes& block,
                             const std::function<bool(const VexaBytes&)>& check_ack,
                             const std::function<VexaBytes(const VexaBytes&)>& build_next);
    // The program data stream shared by the store-in-programmer and burn-from-PC paths.
    LinkStatus streamPrograms(const std::vector<VexaBytes>& pj_pg_datas, const ProgramProgressCallback& call_back,
                              int timeout, const std::function<VexaBytes(const VexaBytes&)>& build,
                              const std::function<bool(const VexaBytes&)>& check_ack);
    ReadDataResult collectData(std::uint32_t expected_len, std::uint32_t expected_crc, const VexaBytes& fetch_cmd,
                               const std::function<ReadDataResult(const VexaBytes&)>& check_first,
                               const std::function<ReadDataResult(const VexaBytes&)>& check_more, int timeout);

    // What the report read `r` counts as when the exchange in progress does not accept it.
    LinkFailure failureOf(const HidReadResult& r) const;
    // The report code the exchange in progress waits for (-1 none).
    void expectReport(int cmd) { expect_rpt = cmd; }

    mutable std::recursive_mutex session_lock;
    std::atomic<bool> stop_state{false};
    std::atomic<int> last_hard_v{-1};
    std::atomic<int> last_soft_v{-1};
    std::atomic<int> expect_rpt{-1};
    UsbHidDevice dev;
    HidFind find;
    Vexa2CommandPack pack_ctrl;
    Vexa2UpdateCommand update_command;
    Vexa2NormalCommand normal_command;
    Vexa2DldCommand dld_vxa_command;
    Vexa2DldChipCommand dld_chip_command;
    std::atomic<bool> vexa_dev_state{false};
    std::atomic<bool> chip_state{false};
    std::vector<HidCandidate> dev_path_list;
    std::size_t open_dev_idx = 0;
    bool searched = false;
    mutable std::mutex bound_lock;  // the binding is read without the session (a busy session must not block it)
    QString bound_site;
};
