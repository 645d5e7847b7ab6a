// Packets and reply checks of the connection check and of the generic data-transfer functions
// (send and run; run and read; send, run and read).
#pragma once

#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa_results.h"

#include <memory>

class Vexa2NormalCommand {
public:
    explicit Vexa2NormalCommand(const Vexa2CommandPack* pack = nullptr);

    // Connection check.
    VexaBytes getCheckVexaCmd(const VexaBytes& param = VexaBytes()) const;
    CheckVexaResult checkCheckVexaRpt(const VexaBytes& rpt_data) const;

    // Send and run.
    VexaBytes getSendDataStartCmd(std::uint8_t fun, std::uint32_t send_len, std::uint32_t send_dcrc,
                                  std::uint32_t param) const;
    bool checkSendDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    VexaBytes getSendDataCmd(const VexaBytes& send_data) const;
    int calcSendDataCmdDataLen(const VexaBytes& pack_data) const;
    VexaBytes getSendDataRunCmd(std::uint8_t fun) const;
    bool checkSendDataRunRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    bool checkSendDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;

    // Run and read.
    VexaBytes getReadDataStartCmd(std::uint8_t fun, std::uint32_t read_len, std::uint32_t param) const;
    bool checkReadDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    DataRetResult checkReadDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    VexaBytes getReadDataReadCmd(std::uint8_t fun) const;
    // First data report: exactly (fun, AA) is a failure, any other payload is data.
    ReadDataResult checkReadDataReadCmdRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    // Later data reports: any valid report, the payload is data.
    ReadDataResult checkAndGetReadDataReadRpt(const VexaBytes& rpt_data) const;

    // Send, run and read.
    VexaBytes getWrDataStartCmd(std::uint8_t fun, std::uint32_t wlen, std::uint32_t wcrc, std::uint32_t rlen) const;
    bool checkWrDataStartRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    VexaBytes getWrDataSendDataCmd(const VexaBytes& send_data) const;
    int calcWrDataSendDataCmdDataLen(const VexaBytes& pack_data) const;
    VexaBytes getWrDataRunCmd(std::uint8_t fun) const;
    bool checkWrDataRunRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    DataRetResult checkWrDataRetRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    VexaBytes getWrDataReadCmd(std::uint8_t fun) const;
    ReadDataResult checkWrDataReadCmdRpt(std::uint8_t fun, const VexaBytes& rpt_data) const;
    ReadDataResult checkAndGetWrDataReadRpt(const VexaBytes& rpt_data) const;

private:
    bool checkFunOk(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const;
    DataRetResult checkRet(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const;
    ReadDataResult checkFirstData(std::uint8_t cmd, std::uint8_t fun, const VexaBytes& rpt_data) const;
    ReadDataResult checkMoreData(std::uint8_t cmd, const VexaBytes& rpt_data) const;

    std::unique_ptr<Vexa2CommandPack> own_pack;
    const Vexa2CommandPack* pack_ctrl;
};
