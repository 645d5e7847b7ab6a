// Constants of the Vexa2 programmer protocol: packet layout, command codes, result codes,
// project image field widths, CRC-32 modes, pack marks and programmer buffer sizes.
#pragma once

#include <cstdint>

namespace vexa2 {

// Packet layout
constexpr int ONCE_PACK_SIZE = 64;
constexpr int CMD_IDX = 0;
constexpr int PACK_LEN_IDX = 1;
constexpr int PACK_DATA_IDX = 2;
constexpr int PACK_DATA_MAX_LEN = 62;

// Connection check
constexpr std::uint8_t CHECK_VEXA_CMD = 0x10;

// Generic data-transfer functions
constexpr std::uint8_t SEND_DATA_START_CMD = 0x11;
constexpr std::uint8_t SEND_DATA_CMD = 0x12;
constexpr std::uint8_t SEND_DATA_RUN_CMD = 0x13;
constexpr std::uint8_t SEND_DATA_RET_CMD = 0x14;
constexpr std::uint8_t READ_DATA_START_CMD = 0x15;
constexpr std::uint8_t READ_DATA_RET_CMD = 0x16;
constexpr std::uint8_t READ_DATA_READ_CMD = 0x17;
constexpr std::uint8_t WR_DATA_START_CMD = 0x18;
constexpr std::uint8_t WR_DATA_SEND_CMD = 0x19;
constexpr std::uint8_t WR_DATA_RUN_CMD = 0x1A;
constexpr std::uint8_t WR_DATA_RET_CMD = 0x1B;
constexpr std::uint8_t WR_DATA_READ_CMD = 0x1C;

// Project to programmer
constexpr std::uint8_t DLD_PJ_TO_VXA_CHECK_CMD = 0x30;
constexpr std::uint8_t DLD_PJ_TO_VXA_ERASE_CMD = 0x31;
constexpr std::uint8_t DLD_PJ_TO_VXA_SEND_CMD = 0x32;
constexpr std::uint8_t DLD_PJ_TO_VXA_OVER_CMD = 0x33;
constexpr std::uint8_t DLD_CFG_TO_VXA_CMD = 0x34;
constexpr std::uint8_t VXA_PJ_OFFL_CTRL_CMD = 0x35;
constexpr std::uint8_t VXA_PJ_DEL_CMD = 0x36;
constexpr std::uint8_t VXA_PJ_ROLL_CTRL_CMD = 0x37;

// Download to chip
constexpr std::uint8_t DLD_PJ_TO_CHIP_START_CMD = 0x40;
constexpr std::uint8_t DLD_PJ_TO_CHIP_CMD = 0x41;
constexpr std::uint8_t DLD_PJ_TO_CHIP_OVER = 0x42;
constexpr std::uint8_t DLD_CFG_TO_CHIP_CMD = 0x43;
constexpr std::uint8_t DLD_ROLL_TO_CHIP_CMD = 0x44;

// Programmer firmware update
constexpr std::uint8_t VXA_JUMP_BOOT_CMD = 0x60;
constexpr std::uint8_t VXA_CHECK_APP_CMD = 0x6A;
constexpr std::uint8_t VXA_ERASE_APP_CMD = 0x6B;
constexpr std::uint8_t VXA_DLD_APP_START_CMD = 0x6C;
constexpr std::uint8_t VXA_DLD_APP_SEND_CMD = 0x6D;
constexpr std::uint8_t VXA_JUMP_APP_CMD = 0x6E;

// Result codes inside payloads
constexpr std::uint8_t VXA_RPT_RET_SUCCESS = 0x55;
constexpr std::uint8_t VXA_RPT_RET_ALL_SUCCESS = 0x35;  // program-data acknowledgements and progress only
constexpr std::uint8_t VXA_RPT_RET_FAIL = 0xAA;

// Project image field widths
constexpr int PROJECT_NAME_LEN = 26;
constexpr int PROJECT_ALL_CRC_LEN = 4;
constexpr int PROJECT_PG_NUM_LEN = 1;
constexpr int PROJECT_PG_ADDR_LEN = 3;
constexpr int PROJECT_PG_SIZE_LEN = 3;
constexpr int PROJECT_PG_CRC_LEN = 4;
constexpr int PROJECT_PG_CRC32_LEN = 4;
constexpr int PROJECT_PG_MAX_NUM = 8;

// CRC-32 modes
constexpr int CRC32_STEP_HEAD = 0;
constexpr int CRC32_STEP_MID = 1;
constexpr int CRC32_STEP_END = 2;
constexpr int CRC32_NORMAL = 3;

// Pack marks of parameter blocks sent as several packets
constexpr std::uint8_t HEAD_PACK_MARK = 0;
constexpr std::uint8_t MID_PACK_MARK = 1;
constexpr std::uint8_t TAIL_PACK_MARK = 2;
constexpr std::uint8_t FULL_PACK_MARK = 3;
constexpr std::uint8_t RPT_RET_PACK_MARK = 4;

// Waits and buffers
constexpr int CMD_RPT_WAIT_MS = 200;
constexpr int TEMP_BUFFER_SIZE = 4096;
constexpr int PC_TO_CHIP_BUFFER_SIZE = 256;

} // namespace vexa2
