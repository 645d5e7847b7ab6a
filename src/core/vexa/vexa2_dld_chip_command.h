// Packets and reply checks of the commands that burn a project into the chip, either from the
// project stored in the programmer or straight from the PC.
#pragma once

#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa_results.h"

#include <memory>

class Vexa2DldChipCommand {
public:
    explicit Vexa2DldChipCommand(const Vexa2CommandPack* pack = nullptr);

    // Start from the programmer: the FULL packet with the one block byte 00 (40 02 03 00).
    VexaBytes getDldProjectToChipFromVexaStartCmd() const;
    bool checkDldProjectToChipFromVexaStartAckRpt(const VexaBytes& rpt_data) const;   // exactly 03 55
    StartChipResult checkDldProjectToChipFromVexaStartRpt(const VexaBytes& rpt_data) const;

    // Start from the PC: marked packets with function byte 01 of the program table and option byte.
    VexaBytes getDldProjectToChipFromPcStartCmd(const VexaBytes& image, bool first = true) const;
    int calcDldProjectToChipFromPcStartCmdDataLen(const VexaBytes& pack_data) const;
    bool checkDldProjectToChipFromPcStartFullRpt(const VexaBytes& rpt_data) const;
    bool checkDldProjectToChipFromPcStartHeadRpt(const VexaBytes& rpt_data) const;
    bool checkDldProjectToChipFromPcStartTailRpt(const VexaBytes& rpt_data) const;
    StartChipResult checkDldProjectToChipFromPcStartRetRpt(const VexaBytes& rpt_data) const;

    // Progress report pushed by the programmer.
    ProgressResult checkDldProjectToChipFromVexaRpt(const VexaBytes& rpt_data) const;

    VexaBytes getDldProjectToChipFromPcCmd(const VexaBytes& pg_datas) const;
    int calcDldProjectToChipFromPcCmdDataLen(const VexaBytes& pack_data) const;
    bool checkDldProjectToChipFromPcRpt(const VexaBytes& rpt_data) const;   // exactly 55 or exactly 35

    bool checkDldProjectToChipFromVexaOverRpt(const VexaBytes& rpt_data) const;
    VexaBytes getDldProjectToChipFromPcOverCmd(const VexaBytes& param = VexaBytes{0xFF}) const;
    bool checkDldProjectToChipFromPcOverRpt(const VexaBytes& rpt_data) const;

    bool checkDldConfigToChipFromVexaRpt(const VexaBytes& rpt_data) const;
    VexaBytes getDldConfigToChipFromPcCmd(const VexaBytes& cfg_datas) const;
    bool checkDldConfigToChipFromPcRpt(const VexaBytes& rpt_data) const;

    // Rolling code written by the programmer: 55 then the code bytes.
    ReadDataResult checkDldRollCodeToChipFromVexaRpt(const VexaBytes& rpt_data) const;
    VexaBytes getDldRollCodeToChipFromPcCmd(const VexaBytes& roll_code_datas) const;
    bool checkDldRollCodeToChipFromPcRpt(const VexaBytes& rpt_data) const;

private:
    StartChipResult decodeStart(const VexaBytes& rpt_data) const;

    std::unique_ptr<Vexa2CommandPack> own_pack;
    const Vexa2CommandPack* pack_ctrl;
};
