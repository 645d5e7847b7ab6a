// Pieces shared by the command families of the simulated firmware: reply flags, run marks,
// program-data streams and tables, one-time-programmable writes, rolling codes, and the entry
// point of each family. Not for use outside sim/.
#pragma once

#include "sim_state.h"

namespace vexasim::detail::wire {

constexpr uint8_t OK = 0x55;
constexpr uint8_t ALL_OK = 0x35;
constexpr uint8_t FAIL = 0xAA;

constexpr uint8_t HEAD = 0, MID = 1, TAIL = 2, FULL = 3, RET = 4;
constexpr uint32_t BUF = 256;
constexpr uint32_t OTP_BYTES = 4096;

inline uint8_t flag(bool b)
{
    return b ? OK : FAIL;
}

// Programs a run of OTP-like memory: bits can only go from 1 to 0.
bool burnBytes(Bytes& mem, uint32_t off, const uint8_t* src, size_t n);
// A silent bit error armed on `d` strikes when bytes [from, to) of program memory were just
// burned and hold its word (see sim_program_data.cpp).
void silentBitError(Device& d, uint32_t from, uint32_t to);

struct StreamStep {
    bool ok = false;
    int acks = 0;
    size_t prog = 0;
    uint32_t from = 0, to = 0;  // range of `prog` to commit at an acknowledgement point
    bool last = false;          // the stream is complete
};

// Takes one program-data packet into a stream acknowledged per 256-byte buffer.
StreamStep streamAdd(ProgramStream& s, const Bytes& p);
// Parses a program table (count, then 14 bytes per program) starting at `off`.
bool parseTable(const Bytes& t, size_t off, std::vector<uint32_t>& addrs, std::vector<uint32_t>& sizes,
                std::vector<uint32_t>& sums, size_t& end);
// A project image: name, sum of the program checksums, program table.
bool validImage(const Bytes& img);
ProgramStream streamFor(const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& sizes);
// Adds `step` to a rolling code: units most significant first, each unit little-endian.
Bytes rollAdd(const Bytes& code, int unit, uint32_t step);
int rollUnit(int area);
// Writes a rolling code into the chip (area 0 program memory, 1 EEPROM).
bool writeRoll(ChipState& c, uint8_t area, uint16_t addr, const Bytes& code);
// Appends the rolling code a chip of `d` just took to the burn log (VEXASIM_BURN_LOG), when one
// is named: `how` is "pc" (burned from the PC), "vexa" (the programmer's burn started by the PC)
// or "offline" (the programmer's own burn) (sim_burn_log.cpp).
void logRollBurn(Sim& s, const Device& d, const char* how, uint8_t area, uint16_t addr, const Bytes& code);
// Writes the chip's configuration words: option, reset-time byte, factory ID.
bool writeConfig(ChipState& c, uint8_t option, uint8_t rst, uint16_t factory);

// The command families; `p` is the packet's payload.
void checkCommand(Sim& s, Device& d, const Bytes& p);                    // 0x10 (sim_protocol.cpp)
void genericCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p);     // 0x11..0x1C (sim_functions.cpp)
void projectCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p);     // 0x30..0x37 (sim_projects.cpp)
void chipCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p);        // 0x40..0x44 (sim_chip_burn.cpp)
void bootCommand(Sim& s, Device& d, uint8_t cmd, const Bytes& p);        // bootloader (sim_firmware.cpp)

}  // namespace vexasim::detail::wire
