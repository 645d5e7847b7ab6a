// Result lists of the programmer link. In each, the values are meaningful only when `ok` is true;
// `failure` says why it failed (LinkFault::None when it did not, or failed before anything was
// sent).
#pragma once

#include "vexa/link_result.h"
#include "vexa/vexa_bytes.h"

#include <cstdint>
#include <vector>

// checkVexa: the programmer's versions, its chip models and the chip state.
struct CheckVexaResult {
    bool ret = false;
    LinkFailure failure;
    std::uint8_t hard_v = 0;
    std::uint16_t soft_v = 0;
    std::uint8_t s_chip_n = 0;
    std::vector<std::uint16_t> chip_models;
    std::uint8_t chip_state = 0;
    std::uint8_t chip_check = 1;   // 1 when the report does not carry it
    double chip_current = -1.0;    // mA; -1.0 when the report does not carry it
};

// Data read from the programmer.
struct ReadDataResult {
    bool ok = false;
    LinkFailure failure;
    VexaBytes data;
};

// Result report of a data-read function: the length ready and its transfer checksum.
struct DataRetResult {
    bool ok = false;
    LinkFailure failure;
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
};

// Image size and checksum of a firmware image.
struct AppSizeCrc {
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
};

// Project check: ok when the check completed; same when an identical project is stored.
struct ProjectCheckResult {
    bool ok = false;
    LinkFailure failure;
    bool same = false;
};

struct ProjectConfigResult {
    bool ok = false;
    LinkFailure failure;
    VexaBytes cfg;
};

struct RollCodeResult {
    bool ok = false;
    LinkFailure failure;
    std::uint8_t area = 0;
    std::uint16_t addr = 0;
    std::uint8_t step = 0;
    VexaBytes roll_code;
};

// Offline limits: total count and used count.
struct OfflineResult {
    bool ok = false;
    LinkFailure failure;
    std::uint32_t times = 0;
    std::uint32_t used = 0;
};

// Deletion: result 1 deleted, 0 nothing to delete.
struct DeleteResult {
    bool ok = false;
    LinkFailure failure;
    std::uint8_t result = 0;
};

// Start of a chip download: ok from the first payload byte, then the 0x55 / 0xAA flags in order.
struct StartChipResult {
    bool ok = false;
    LinkFailure failure;
    std::vector<bool> flags;
    // A report that came in place of the start result (the programmer's start from its own copy
    // only): perhaps already the first report of a burn under way.
    VexaBytes other_report;
};

// Progress report of a download from the programmer.
struct ProgressResult {
    bool ok = false;
    LinkFailure failure;
    std::uint8_t index = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
};

// Rising and falling edges counted on the interrupt input.
struct ExtInterruptResult {
    bool ok = false;
    LinkFailure failure;
    std::uint8_t rising = 0;
    std::uint8_t falling = 0;
};

// One measurement (volts or milliamperes).
struct MeasureResult {
    bool ok = false;
    LinkFailure failure;
    double value = 0.0;
};

struct AdcVoltageResult {
    bool ok = false;
    LinkFailure failure;
    double a1 = 0.0;
    double a2 = 0.0;
};

// One reply report: `report` holds the 64 bytes of a full report when ok is true. A full report
// still has its `failure`: what it counts as when the operation does not accept it (Refused for
// the awaited command's failure byte, else BadReply).
struct RptResult {
    bool ok = false;
    LinkFailure failure;
    VexaBytes report;
};

// The status of an exchange whose reply was `r` and whose check of it gave `accepted`.
inline LinkStatus replyStatus(const RptResult& r, bool accepted)
{
    return r.ok && accepted ? LinkStatus::done() : LinkStatus::failed(r.failure);
}

// `out`, a result made from the reply `r`, with the reply's failure when it is not ok.
template <class Result>
Result withReplyFailure(Result out, const RptResult& r)
{
    if (!out.ok)
        out.failure = r.failure;
    return out;
}

// A failed result of any kind with `failure`.
template <class Result>
Result failedWith(const LinkFailure& failure)
{
    Result out;
    out.failure = failure;
    return out;
}
