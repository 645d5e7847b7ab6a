// Packets and reply checks of the commands that store a project in the programmer and manage the
// stored projects: project check, staging erase, program data, finish, configuration, rolling code,
// offline limits and deletion.
#pragma once

#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa_results.h"

#include <memory>
#include <vector>

// Program table as the project model delivers it: address, size, checksum, CRC-32 per program.
using VexaProgramTable = std::vector<std::uint32_t>;

class Vexa2DldCommand {
public:
    explicit Vexa2DldCommand(const Vexa2CommandPack* pack = nullptr);

    // Program count and 14 bytes per program, optionally preceded by the 4-byte checksum sum.
    // Empty for no program, a table length that is not a multiple of 4, more than 8 programs,
    // or an address or size that does not fit 24 bits.
    VexaBytes getProjectProgramImage(const VexaProgramTable& pj_pg, bool crc_all = false) const;
    // The 26 name bytes followed by the program table with its sum; empty when either is invalid.
    VexaBytes getProjectImage(const VexaBytes& name, const VexaProgramTable& pj_pg) const;

    VexaBytes getDldProjectCheckCmd(const VexaBytes& image, bool first = true) const;
    bool checkDldProjectCheckFullRpt(const VexaBytes& rpt_data) const;
    bool checkDldProjectCheckHeadRpt(const VexaBytes& rpt_data) const;
    bool checkDldProjectCheckTailRpt(const VexaBytes& rpt_data) const;
    // True when the result report says an identical project is stored (exactly 04 55).
    bool checkDldProjectCheckRetRpt(const VexaBytes& rpt_data) const;

    VexaBytes getDldProjectEraseCmd() const;
    bool checkDldProjectEraseCmdRpt(const VexaBytes& rpt_data) const;
    bool checkDldProjectEraseRetRpt(const VexaBytes& rpt_data) const;

    VexaBytes getDldProjectProgramCmd(const VexaBytes& pg_datas) const;
    int calcDldProjectProgramCmdDataLen(const VexaBytes& pack_data) const;
    bool checkDldProjectProgramRpt(const VexaBytes& rpt_data) const;   // exactly 55 or exactly 35

    VexaBytes getDldProjectOverCmd(const VexaBytes& param = VexaBytes{0xFF}) const;
    bool checkDldProjectOverRpt(const VexaBytes& rpt_data) const;

    VexaBytes getDldProjectConfigCmd(const VexaBytes& cfg_datas) const;
    bool checkDldProjectConfigRpt(const VexaBytes& rpt_data) const;
    VexaBytes getGetProjectConfigCmd() const;
    ProjectConfigResult checkGetProjectConfigRpt(const VexaBytes& rpt_data) const;

    VexaBytes getVexaProjectOfflineReadCmd(std::uint8_t pj_id = 0) const;
    OfflineResult checkAndGetVexaProjectOfflineReadRpt(const VexaBytes& rpt_data) const;
    // The password is zero-filled to 8 bytes; a longer one gives an empty packet.
    VexaBytes getVexaProjectOfflineSetCmd(std::uint8_t pj_id, const VexaBytes& key, std::uint32_t times,
                                          std::uint8_t md = 0) const;
    bool checkVexaProjectOfflineSetRpt(const VexaBytes& rpt_data) const;

    VexaBytes getVexaProjectDeleteCmd(std::uint8_t pj_id) const;
    DeleteResult checkAndGetVexaProjectDeleteRpt(const VexaBytes& rpt_data) const;

    VexaBytes getVexaProjectRollCodeReadCmd() const;
    RollCodeResult checkVexaProjectRollCodeReadRpt(const VexaBytes& rpt_data) const;
    VexaBytes getVexaProjectRollCodeSetCmd(std::uint8_t area, std::uint16_t addr, const VexaBytes& roll_code,
                                           std::uint8_t step) const;
    bool checkVexaProjectRollCodeSetRpt(const VexaBytes& rpt_data) const;
    VexaBytes getSetVexaProjectRollCodeIncreaseCmd() const;
    bool checkVexaProjectRollCodeSetIncreaseRpt(const VexaBytes& rpt_data) const;

private:
    std::unique_ptr<Vexa2CommandPack> own_pack;
    const Vexa2CommandPack* pack_ctrl;
};
