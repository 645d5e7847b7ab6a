/*
 * Turns calls for external flash, SPI, TWI, UART, I/O lines and chip functions into the generic
 * transfers of VexaDevice: a function code, one 32-bit parameter and a payload. Most methods check
 * their ranges first, because the narrowing casts that follow would silently change an oversized
 * value, and such a refusal reaches no hardware. The I/O methods share one function code and pass
 * through ioSend() and ioRead(), with a sub-code as the parameter. Raw readings are converted to
 * volts or milliamps here. Replies, timeouts and session locking are left to VexaDevice.
 */
#include "vexa/vexa_normal_command_ctrl.h"

#include "vexa/vexa_device.h"

using vexa_bytes::appendLe;
using vexa_bytes::readLe;

namespace {

// Whether value fits an unsigned field of that many bits: for 8 bits, 255 passes while 256 and -1
// fail. Taking long long lets it see negative and oversized values before a cast hides them.
// `bits` must stay below 63 for the shift to be valid.
bool fits(long long value, int bits)
{
    return value >= 0 && value <= ((1LL << bits) - 1);
}

// Converter scale: a raw count is multiplied by the reference voltage and divided by the number of
// steps. Both are doubles, so no integer division cuts off the fraction.
constexpr double ADC_REF = 3.288;
constexpr double ADC_STEPS = 4096.0;

} // namespace

// Keeps a reference, so the device must outlive this object.
VexaNormalCommandCtrl::VexaNormalCommandCtrl(VexaDevice& vexa_device) : vexa(vexa_device) {}

// Packs mode into the high four bits and rate into the low four: mode 3 with rate 5 gives 0x35.
// Nothing is range-checked, so rate has to stay within 0 to 15; 16 would carry into the mode.
std::uint8_t VexaNormalCommandCtrl::spiSettings(int rate, int mode)
{
    return static_cast<std::uint8_t>((mode * 16 + rate) & 0xFF);
}

// Lays out rate in bits 16 to 23, enc in bits 8 to 15 and clr_rx in the low byte: 2, 1, 1 gives
// 0x020101.
std::uint32_t VexaNormalCommandCtrl::uartParam(int rate, int enc, int clr_rx)
{
    return static_cast<std::uint32_t>(rate & 0xFF) * 65536u + static_cast<std::uint32_t>(enc & 0xFF) * 256u +
           static_cast<std::uint32_t>(clr_rx & 0xFF);
}

// The function number takes the top byte and the argument the lower 24 bits: 0x12 with 0x345 gives
// 0x12000345.
std::uint32_t VexaNormalCommandCtrl::chipFunReadParam(int fun, std::uint32_t arg)
{
    return (static_cast<std::uint32_t>(fun & 0xFF) << 24) + (arg & 0xFFFFFFu);
}

// Twice the voltage at the converter: raw 2048 gives 1.644 V there and 3.288 V as the result.
double VexaNormalCommandCtrl::outputVolts(std::uint32_t raw)
{
    return raw * ADC_REF / ADC_STEPS * 2;
}

// 50 mA for each volt at the converter: raw 2048 is 1.644 V and so 82.2 mA.
double VexaNormalCommandCtrl::loadMilliamps(std::uint32_t raw)
{
    return raw * ADC_REF / ADC_STEPS * 50;
}

double VexaNormalCommandCtrl::adcVolts(std::uint32_t raw)
{
    return raw * ADC_REF / ADC_STEPS;
}

bool VexaNormalCommandCtrl::writeExtFlash(long long addr, const VexaBytes& w_datas, int timeout)
{
    // Without this test the cast would wrap, and address 0x100000000 would write to address 0.
    if (!fits(addr, 32))
        return false;
    return vexa.doSendDataFun(EXT_FLASH_WRITE, static_cast<std::uint32_t>(addr), w_datas, timeout);
}

ReadDataResult VexaNormalCommandCtrl::readExtFlash(long long addr, long long r_len, int timeout)
{
    if (!fits(addr, 32) || !fits(r_len, 32))
        return {};
    return vexa.doReadDataFun(EXT_FLASH_READ, static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(r_len),
                              timeout);
}

bool VexaNormalCommandCtrl::eraseExtFlash(long long addr, long long size, int timeout)
{
    if (!fits(addr, 32) || size < 0)
        return false;
    // The parameter slot is taken by the address, so the size travels as a three-byte payload.
    VexaBytes data;
    appendLe(data, static_cast<std::uint32_t>(size & 0xFFFFFF), 3);
    return vexa.doSendDataFun(EXT_FLASH_ERASE, static_cast<std::uint32_t>(addr), data, timeout);
}

bool VexaNormalCommandCtrl::spiWrite(const VexaBytes& w_datas, int rate, int mode, int timeout)
{
    return vexa.doSendDataFun(SPI_WRITE, spiSettings(rate, mode), w_datas, timeout);
}

ReadDataResult VexaNormalCommandCtrl::spiRead(long long r_len, int rate, int mode, int timeout)
{
    if (!fits(r_len, 32))
        return {};
    return vexa.doReadDataFun(SPI_READ, spiSettings(rate, mode), static_cast<std::uint32_t>(r_len), timeout);
}

ReadDataResult VexaNormalCommandCtrl::spiWriteRead(const VexaBytes& w_datas, long long r_len, int rate, int mode,
                                                   int timeout)
{
    if (!fits(r_len, 32))
        return {};
    // doWrDataFun() has no parameter argument, so the settings byte leads the payload here, unlike
    // in spiWrite() and spiRead(). The braces make a list of one byte; parentheses would ask for
    // that many zero bytes.
    VexaBytes data{spiSettings(rate, mode)};
    data.insert(data.end(), w_datas.begin(), w_datas.end());
    return vexa.doWrDataFun(SPI_WRITE_READ, data, static_cast<std::uint32_t>(r_len), timeout);
}

bool VexaNormalCommandCtrl::twiWrite(long long addr, const VexaBytes& w_datas, int timeout)
{
    if (!fits(addr, 32))
        return false;
    return vexa.doSendDataFun(TWI_WRITE, static_cast<std::uint32_t>(addr), w_datas, timeout);
}

ReadDataResult VexaNormalCommandCtrl::twiRead(long long addr, long long r_len, int timeout)
{
    if (!fits(addr, 32) || !fits(r_len, 32))
        return {};
    return vexa.doReadDataFun(TWI_READ, static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(r_len), timeout);
}

bool VexaNormalCommandCtrl::twiSpeed(long long speed, int timeout)
{
    if (!fits(speed, 32))
        return false;
    // The speed is the parameter itself and the payload stays empty.
    return vexa.doSendDataFun(TWI_SPEED, static_cast<std::uint32_t>(speed), VexaBytes(), timeout);
}

bool VexaNormalCommandCtrl::uartWrite(const VexaBytes& w_datas, int rate, int enc, int clr_rx, int timeout)
{
    // uartParam() masks each field to 8 bits, so a rate of 256 would otherwise go out as 0.
    if (!fits(rate, 8) || !fits(enc, 8) || !fits(clr_rx, 8))
        return false;
    return vexa.doSendDataFun(UART_WRITE, uartParam(rate, enc, clr_rx), w_datas, timeout);
}

ReadDataResult VexaNormalCommandCtrl::uartRead(long long r_len, int timeout)
{
    if (!fits(r_len, 32) || timeout < 0)
        return {};
    // The timeout is also sent as the command's parameter. The PC waits 100 longer than that, so
    // an answer given right at the end of the time is still received.
    return vexa.doReadDataFun(UART_READ, static_cast<std::uint32_t>(timeout), static_cast<std::uint32_t>(r_len),
                              timeout + 100);
}

bool VexaNormalCommandCtrl::ioSend(std::uint32_t sub, const VexaBytes& data, int timeout)
{
    return vexa.doSendDataFun(IO_CTRL, sub, data, timeout);
}

// An I/O reading fails unless all `r_len` bytes of it arrived.
ReadDataResult VexaNormalCommandCtrl::ioRead(std::uint32_t sub, std::uint32_t r_len, int timeout)
{
    ReadDataResult r = vexa.doReadDataFun(IO_CTRL, sub, r_len, timeout);
    // The getters index r.data directly once ok is set, so this test is what keeps them inside the
    // data. Bytes that did arrive stay in the result.
    if (r.data.size() < r_len)
        r.ok = false;
    return r;
}

bool VexaNormalCommandCtrl::setTrig(int md, long long delay_ms, int timeout)
{
    // The delay has three bytes in the payload, so it can be at most 16777215 ms.
    if (!fits(md, 8) || !fits(delay_ms, 24))
        return false;
    VexaBytes data{static_cast<std::uint8_t>(md)};
    appendLe(data, static_cast<std::uint32_t>(delay_ms), 3);
    return ioSend(IO_CTRL_SET_TRIG, data, timeout);
}

ExtInterruptResult VexaNormalCommandCtrl::getExtInterrupt(int timeout)
{
    const ReadDataResult r = ioRead(IO_CTRL_GET_INT, 2, timeout);
    ExtInterruptResult out;
    if (!r.ok)
        return out;
    out.ok = true;
    out.rising = r.data[0];
    out.falling = r.data[1];
    return out;
}

bool VexaNormalCommandCtrl::setPowOutput(bool en, int timeout)
{
    return ioSend(IO_CTRL_SET_POW, VexaBytes{static_cast<std::uint8_t>(en ? 1 : 0)}, timeout);
}

bool VexaNormalCommandCtrl::setPowVddOutput(bool en, int timeout)
{
    return ioSend(IO_CTRL_SET_VDD, VexaBytes{static_cast<std::uint8_t>(en ? 1 : 0)}, timeout);
}

bool VexaNormalCommandCtrl::setPowVddOutputVol(int vol, int timeout)
{
    // Sent as a plain one-byte setting; no conversion from volts takes place.
    if (!fits(vol, 8))
        return false;
    return ioSend(IO_CTRL_SET_VDD_VOL, VexaBytes{static_cast<std::uint8_t>(vol)}, timeout);
}

bool VexaNormalCommandCtrl::setHightPowOutput(bool en, int timeout)
{
    return ioSend(IO_CTRL_SET_HPOW, VexaBytes{static_cast<std::uint8_t>(en ? 1 : 0)}, timeout);
}

bool VexaNormalCommandCtrl::setBeepOutputRun(int run_times, long long on_ms, long long off_ms, int timeout)
{
    // Zero is refused for the count and both times. The upper limits, 255 runs and 65535 ms, are
    // what the one-byte and two-byte fields of the payload can hold.
    if (run_times < 1 || run_times > 255 || on_ms < 1 || !fits(on_ms, 16) || off_ms < 1 || !fits(off_ms, 16))
        return false;
    VexaBytes data{static_cast<std::uint8_t>(run_times)};
    appendLe(data, static_cast<std::uint32_t>(on_ms), 2);
    appendLe(data, static_cast<std::uint32_t>(off_ms), 2);
    return ioSend(IO_CTRL_SET_BEEP, data, timeout);
}

MeasureResult VexaNormalCommandCtrl::getOutputVoltage(int timeout)
{
    const ReadDataResult r = ioRead(IO_CTRL_GET_OUT_VOL, 2, timeout);
    MeasureResult out;
    if (!r.ok)
        return out;
    out.ok = true;
    out.value = outputVolts(readLe(r.data, 0, 2));
    return out;
}

MeasureResult VexaNormalCommandCtrl::getLoadElectricity(int timeout)
{
    const ReadDataResult r = ioRead(IO_CTRL_GET_LOAD_I, 2, timeout);
    MeasureResult out;
    if (!r.ok)
        return out;
    out.ok = true;
    out.value = loadMilliamps(readLe(r.data, 0, 2));
    return out;
}

AdcVoltageResult VexaNormalCommandCtrl::getAdcVoltage(int timeout)
{
    const ReadDataResult r = ioRead(IO_CTRL_GET_ADC_VOL, 4, timeout);
    AdcVoltageResult out;
    if (!r.ok)
        return out;
    out.ok = true;
    // One four-byte reply holds both channels: a1 in bytes 0 and 1, a2 in bytes 2 and 3.
    out.a1 = adcVolts(readLe(r.data, 0, 2));
    out.a2 = adcVolts(readLe(r.data, 2, 2));
    return out;
}

bool VexaNormalCommandCtrl::setChipFun(int fun, const VexaBytes& param, int timeout)
{
    if (!fits(fun, 8))
        return false;
    return vexa.doSendDataFun(SET_CHIP_FUN, static_cast<std::uint32_t>(fun), param, timeout);
}

ReadDataResult VexaNormalCommandCtrl::getChipFun(int fun, long long param, long long r_len, int timeout)
{
    // The argument is limited to 24 bits because it shares the parameter word with the function
    // number. In setChipFun() the number has that word to itself and the argument goes in the
    // payload.
    if (!fits(fun, 8) || !fits(param, 24) || !fits(r_len, 32))
        return {};
    return vexa.doReadDataFun(GET_CHIP_FUN, chipFunReadParam(fun, static_cast<std::uint32_t>(param)),
                              static_cast<std::uint32_t>(r_len), timeout);
}
