// Typed operations on the programmer's numbered functions (external flash, SPI, TWI, UART,
// I/O control, chip functions), each run through one generic data-transfer exchange.
#pragma once

#include "vexa/vexa_results.h"

#include <cstdint>

class VexaDevice;

// Writes and setters answer with a bare bool, while reads return a struct whose `ok` has to be
// tested before its values are used. The device reference is the only data member, so two
// instances built on one device share it.
class VexaNormalCommandCtrl {
public:
    // Function codes.
    static constexpr std::uint8_t EXT_FLASH_WRITE = 1;
    static constexpr std::uint8_t EXT_FLASH_READ = 2;
    static constexpr std::uint8_t EXT_FLASH_ERASE = 3;
    static constexpr std::uint8_t SPI_WRITE = 4;
    static constexpr std::uint8_t SPI_READ = 5;
    static constexpr std::uint8_t SPI_WRITE_READ = 6;
    static constexpr std::uint8_t TWI_WRITE = 7;
    static constexpr std::uint8_t TWI_READ = 8;
    static constexpr std::uint8_t TWI_SPEED = 9;
    static constexpr std::uint8_t UART_WRITE = 10;
    static constexpr std::uint8_t UART_READ = 11;
    // One code covers ten operations: the IO_CTRL_* value sent as its parameter selects which.
    static constexpr std::uint8_t IO_CTRL = 12;
    static constexpr std::uint8_t SET_CHIP_FUN = 13;
    static constexpr std::uint8_t GET_CHIP_FUN = 14;

    // I/O control sub-functions (the parameter of IO_CTRL).
    static constexpr std::uint32_t IO_CTRL_SET_TRIG = 0;
    static constexpr std::uint32_t IO_CTRL_GET_INT = 1;
    static constexpr std::uint32_t IO_CTRL_SET_POW = 2;
    static constexpr std::uint32_t IO_CTRL_SET_VDD = 3;
    static constexpr std::uint32_t IO_CTRL_SET_VDD_VOL = 4;
    static constexpr std::uint32_t IO_CTRL_SET_HPOW = 5;
    static constexpr std::uint32_t IO_CTRL_SET_BEEP = 6;
    static constexpr std::uint32_t IO_CTRL_GET_OUT_VOL = 7;
    static constexpr std::uint32_t IO_CTRL_GET_LOAD_I = 8;
    static constexpr std::uint32_t IO_CTRL_GET_ADC_VOL = 9;

    // Chip functions of the chip-function read.
    static constexpr int CHIP_FUN_OTP = 0;
    static constexpr int CHIP_FUN_EEPROM = 1;
    static constexpr int CHIP_FUN_CONFIG0 = 2;
    static constexpr int CHIP_FUN_CONFIG1 = 3;
    static constexpr int CHIP_FUN_ID = 4;

    // Milliseconds. With this default, uartRead gives the programmer 2000 ms to collect and lets
    // the exchange wait 2100 ms.
    static constexpr int DEFAULT_TIMEOUT = 2000;

    // Stores a reference, so the device must outlive this object.
    explicit VexaNormalCommandCtrl(VexaDevice& vexa);

    // Parameter encodings.
    static std::uint8_t spiSettings(int rate, int mode);
    // Static like the conversions below, so a parameter can be computed without a device.
    static std::uint32_t uartParam(int rate, int enc, int clr_rx);
    // `fun` is a CHIP_FUN_* value. It shares one 32-bit result with `arg`, so the two cannot both
    // be carried at full width.
    static std::uint32_t chipFunReadParam(int fun, std::uint32_t arg);
    // Conversions of 16-bit raw measurements.
    static double outputVolts(std::uint32_t raw);
    static double loadMilliamps(std::uint32_t raw);
    static double adcVolts(std::uint32_t raw);

    bool writeExtFlash(long long addr, const VexaBytes& w_datas, int timeout = DEFAULT_TIMEOUT);
    ReadDataResult readExtFlash(long long addr, long long r_len, int timeout = DEFAULT_TIMEOUT);
    bool eraseExtFlash(long long addr, long long size, int timeout = DEFAULT_TIMEOUT);
    bool spiWrite(const VexaBytes& w_datas, int rate = 5, int mode = 0, int timeout = DEFAULT_TIMEOUT);
    // The optional arguments are positional: spiRead(16, 500) asks for rate 500 and keeps the 2000
    // ms timeout. To change only the timeout, spell out rate and mode as well.
    ReadDataResult spiRead(long long r_len, int rate = 5, int mode = 0, int timeout = DEFAULT_TIMEOUT);
    ReadDataResult spiWriteRead(const VexaBytes& w_datas, long long r_len, int rate = 5, int mode = 0,
                                int timeout = DEFAULT_TIMEOUT);
    bool twiWrite(long long addr, const VexaBytes& w_datas, int timeout = DEFAULT_TIMEOUT);
    ReadDataResult twiRead(long long addr, long long r_len, int timeout = DEFAULT_TIMEOUT);
    bool twiSpeed(long long speed, int timeout = DEFAULT_TIMEOUT);
    // uartRead takes no rate or encoding, so among the UART calls only this one lets the caller
    // choose them. `clr_rx` is 1 unless the caller passes something else.
    bool uartWrite(const VexaBytes& w_datas, int rate = 0, int enc = 0, int clr_rx = 1,
                   int timeout = DEFAULT_TIMEOUT);
    // Passes `timeout` to the programmer as the UART collect time; the exchange waits 100 ms longer.
    ReadDataResult uartRead(long long r_len, int timeout = DEFAULT_TIMEOUT);
    bool setTrig(int md, long long delay_ms, int timeout = DEFAULT_TIMEOUT);
    // Both edge counts are 8-bit, so neither can report more than 255.
    ExtInterruptResult getExtInterrupt(int timeout = DEFAULT_TIMEOUT);
    bool setPowOutput(bool en, int timeout = DEFAULT_TIMEOUT);
    bool setPowVddOutput(bool en, int timeout = DEFAULT_TIMEOUT);
    // 0 = 1.8 V, 1 = 2.6 V, 2 = 3.3 V, 3 = 5 V.
    bool setPowVddOutputVol(int vol, int timeout = DEFAULT_TIMEOUT);
    bool setHightPowOutput(bool en, int timeout = DEFAULT_TIMEOUT);
    bool setBeepOutputRun(int run_times, long long on_ms, long long off_ms, int timeout = DEFAULT_TIMEOUT);
    // `value` starts as 0.0, so only `ok` tells a true zero reading from a failed one.
    MeasureResult getOutputVoltage(int timeout = DEFAULT_TIMEOUT);
    MeasureResult getLoadElectricity(int timeout = DEFAULT_TIMEOUT);
    // Two voltages come back under a single `ok`: they are valid together or not at all.
    AdcVoltageResult getAdcVoltage(int timeout = DEFAULT_TIMEOUT);
    bool setChipFun(int fun, const VexaBytes& param = VexaBytes(), int timeout = DEFAULT_TIMEOUT);
    // `param` is a number here, whereas setChipFun takes its parameter as bytes.
    ReadDataResult getChipFun(int fun, long long param, long long r_len, int timeout = DEFAULT_TIMEOUT);

private:
    bool ioSend(std::uint32_t sub, const VexaBytes& data, int timeout);
    ReadDataResult ioRead(std::uint32_t sub, std::uint32_t r_len, int timeout);

    // A reference member rules out assignment, and a copy would drive the same device.
    VexaDevice& vexa;
};
