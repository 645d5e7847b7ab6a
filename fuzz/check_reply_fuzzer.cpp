// Fuzz target: the decoder of the programmer's reply to the check command, against a second
// decoder written straight from the reply layout.
#include "vexa/vexa2_command_pack.h"
#include "vexa/vexa2_normal_command.h"

#include <cstddef>
#include <cstdint>

namespace {

// The layout: code 0x10, payload length (at most 62, inside the report), then hardware version,
// firmware version (LE16), N, N models (LE16), chip state, optional chip check, optional
// current in 0.01 mA (LE16); at least 7 payload bytes and one byte for the chip state.
CheckVexaResult reference(const uint8_t* r, size_t size)
{
    CheckVexaResult out;
    if (size < 2 || r[0] != 0x10 || r[1] > 62 || size_t(r[1]) + 2 > size)
        return out;
    const uint8_t* p = r + 2;
    const size_t len = r[1];
    if (len < 7)
        return out;
    const size_t n = p[3];
    if (4 + 2 * n + 1 > len)
        return out;
    out.ret = true;
    out.hard_v = p[0];
    out.soft_v = uint16_t(p[1] | (p[2] << 8));
    out.s_chip_n = p[3];
    for (size_t i = 0; i < n; ++i)
        out.chip_models.push_back(uint16_t(p[4 + 2 * i] | (p[5 + 2 * i] << 8)));
    const size_t at = 4 + 2 * n;
    out.chip_state = p[at];
    out.chip_check = at + 1 < len ? p[at + 1] : 1;
    if (at + 3 < len) {
        const unsigned raw = unsigned(p[at + 2] | (p[at + 3] << 8));
        out.chip_current = raw / 100.0;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const Vexa2CommandPack pack;
    static const Vexa2NormalCommand normal(&pack);
    const VexaBytes report(data, data + size);
    const CheckVexaResult got = normal.checkCheckVexaRpt(report);
    const CheckVexaResult want = reference(data, size);
    if (got.ret != want.ret)
        __builtin_trap();
    if (got.ret
        && (got.hard_v != want.hard_v || got.soft_v != want.soft_v || got.s_chip_n != want.s_chip_n
            || got.chip_models != want.chip_models || got.chip_state != want.chip_state
            || got.chip_check != want.chip_check || got.chip_current != want.chip_current))
        __builtin_trap();
    return 0;
}
