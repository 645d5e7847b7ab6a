// Fixed constants of the project model: name and value limits, download modes, chip versions,
// memory areas, and the two constants of the project configuration file.
#pragma once

#include <QtGlobal>

#include <array>

// Characters of a project name, and bytes of its stored form.
constexpr int PROJECT_NAME_MAX_LEN = 26;

// Download modes.
constexpr int DLD_VEXA_CHIP = 0;  // project into the programmer, then from the programmer into the chip
constexpr int DLD_VEXA_ONLY = 1;  // project into the programmer only
constexpr int DLD_CHIP_ONLY = 2;  // straight from the computer into the chip

// Chip versions.
constexpr int CHIP_3050 = 0;  // the 4712 chips
constexpr int CHIP_3051 = 1;  // every other chip

// Read protection.
constexpr int UN_ENCODE_MEM = 0;
constexpr int ENCODE_MEM = 1;

// Memory area of the rolling code.
constexpr int PROGRAM_AREA = 0;
constexpr int EEPROM_AREA = 1;

constexpr int ROLL_DATA_MAX_BYTE = 8;  // longest rolling code in bytes
// Longest rolling-code text read; the rest is ignored. Eight bytes take at most 23 characters.
constexpr int ROLL_TEXT_MAX_CHARS = 256;
constexpr int ROLL_STEP_MIN = 0;
constexpr int ROLL_STEP_MAX = 255;

constexpr qint64 OFFLINE_MAX_TIMES = 9999999;  // largest offline download count
constexpr int PASSWORD_MAX_LEN = 8;            // longest offline password, and bytes of its stored form
constexpr int RST_TIME_SEL_NUM = 7;            // highest reset-time selection index

// Program file extensions offered by the open dialog.
constexpr std::array<const char*, 2> PROGRAM_FILE_FMT = {".bin", ".hex"};

constexpr int PROJECT_MAX = 20;  // highest project number offered for the programmer's project list

// Largest program the programmer can carry: its size fields are 24 bits wide. Larger program
// files are refused before any buffer is made for them.
constexpr qint64 PROGRAM_MAX_BYTES = 0x1000000;

// Project configuration file: the checksum is the byte sum XOR these four characters read as a
// little-endian number ("T" in the lowest byte).
constexpr char PROJECT_CONFIG_CRC_CHARS[4] = {'T', 'R', 'V', 'X'};
constexpr quint32 PROJECT_CONFIG_CRC_CODE =
    quint32(quint8(PROJECT_CONFIG_CRC_CHARS[0])) | (quint32(quint8(PROJECT_CONFIG_CRC_CHARS[1])) << 8)
    | (quint32(quint8(PROJECT_CONFIG_CRC_CHARS[2])) << 16) | (quint32(quint8(PROJECT_CONFIG_CRC_CHARS[3])) << 24);

// Key of the scrambler that protects the program bytes inside a project configuration file.
constexpr quint8 PROJECT_CONFIG_ENCODE_KEY = 0xA5;
