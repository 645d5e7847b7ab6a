// One row of the built-in chip catalogue: a chip model in one package and its memory layout.
#pragma once

#include <QString>

#include <optional>

struct ChipRow {
    QString chip;         // catalogue name, unique; also the value of the setting current_chip
    int factory_id = 0;   // chip model number sent to the programmer
    QString pack;         // package name
    int pin = 0;          // number of pins
    int io = 0;           // number of I/O pins
    QString mem_mode;     // kind of program memory
    int mem_word = 0;     // bytes per program-memory word
    QString endian;       // byte order of a word: "little" or "big"
    int mem_addr = 0;     // program memory start, in words
    int mem_size = 0;     // program memory size, in words
    int tail_id_size = 0; // words at the end of program memory reserved for the chip ID
    int cfg0_addr = 0;    // config area 0 start, in words
    int cfg0_size = 0;    // config area 0 size, in words
    int cfg1_addr = 0;    // config area 1 start, in words
    int cfg1_size = 0;    // config area 1 size, in words
    // Absent on chips without EEPROM.
    std::optional<int> eeprom_word; // bytes per EEPROM word
    std::optional<int> eeprom_addr; // EEPROM start address
    std::optional<int> eeprom_size; // EEPROM size, in words

    bool operator==(const ChipRow& o) const
    {
        return chip == o.chip && factory_id == o.factory_id && pack == o.pack && pin == o.pin
            && io == o.io && mem_mode == o.mem_mode && mem_word == o.mem_word
            && endian == o.endian && mem_addr == o.mem_addr && mem_size == o.mem_size
            && tail_id_size == o.tail_id_size && cfg0_addr == o.cfg0_addr
            && cfg0_size == o.cfg0_size && cfg1_addr == o.cfg1_addr && cfg1_size == o.cfg1_size
            && eeprom_word == o.eeprom_word && eeprom_addr == o.eeprom_addr
            && eeprom_size == o.eeprom_size;
    }
    bool operator!=(const ChipRow& o) const { return !(*this == o); }
};
