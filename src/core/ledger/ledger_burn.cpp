/*
 * Carries one burn from the reservation of its serial to its record row. reserve() takes a serial,
 * or a block for the programmer's own burns, and puts it into the project before the download;
 * settle() then turns the download's result into the serial's outcome and the row.
 * advanceProject() moves the project on from the reserved serial. The reservation is kept in the
 * object between these calls, so one LedgerBurn handles one burn at a time.
 */
#include "ledger/ledger_burn.h"

#include "platform/platform.h"
#include "project/project_image.h"
#include "ledger/store_location.h"
#include "settings/tool_settings.h"

#include <QHostInfo>

namespace {

// Makes two spellings of the same bytes comparable: "12 ab 3F" becomes "12AB3F".
QString compactHex(const QString& text)
{
    QString out;
    for (const QChar c : text)
        if (!c.isSpace())
            out += c.toUpper();
    return out;
}

} // namespace

LedgerOwner ledgerOwner(const QString& station_option, const QString& programmer, const QString& programmer_path)
{
    LedgerOwner o;
    o.station = station_option;
    // The station's name comes from the option, then the settings, then the computer's name; the
    // first that is not empty wins.
    if (o.station.isEmpty())
        o.station = ToolSettings::value(QStringLiteral("production/station"));
    if (o.station.isEmpty())
        o.station = QHostInfo::localHostName();
    o.programmer = programmer;
    o.programmer_path = programmer_path;
    o.op = QString::fromStdString(platform::loginName());
    return o;
}

DownloadResult::ChipWrite chipWriteOf(const DownloadResult& result)
{
    // A burn reported complete wrote the chip, whatever else the result says.
    if (result.chip_burned)
        return DownloadResult::ChipWrite::Written;
    return result.chip_write;
}

// The order matters: a stopped burn is recorded as Stopped even when the chip may have been
// written. The doubt is not lost, since settle() derives the serial's outcome from chipWriteOf()
// separately.
UnitResult unitResultOf(const DownloadResult& result)
{
    if (result.ok)
        return UnitResult::Ok;
    if (result.stopped)
        return UnitResult::Stopped;
    return chipWriteOf(result) == DownloadResult::ChipWrite::Uncertain ? UnitResult::Uncertain : UnitResult::Fail;
}

// Only looks at the next serial and reserves nothing, so another burner may take it first. A
// project without a serial gives false with `error` left unset.
bool showLedgerNext(ProjectImage& project, QString* error)
{
    SeriesKey key;
    quint64 own = 0;
    if (!serial_series::fromProject(project, &key, &own))
        return false;
    StoreLocation where;
    SerialLedger ledger;
    quint64 next = 0;
    if (!store_location::choose(QString(), &where, error) || !ledger.open(where, error) ||
        !ledger.peekNext(key, own, &next, error))
        return false;
    serial_series::setProjectSerial(project, next);
    return true;
}

LedgerBurn::LedgerBurn(SerialLedger& ledger, const LedgerOwner& owner) : m_ledger(ledger), m_owner(owner) {}

bool LedgerBurn::reserve(ProjectImage& project, QString* error)
{
    // Clears what the previous burn left, so that after a failed reservation settle() cannot
    // finish an old one.
    m_res = Reservation();
    m_reserved = false;
    m_recorded = false;
    m_chip_serial.clear();
    m_unit = project.dld_mode != DLD_VEXA_ONLY;
    quint64 value = 0;
    const bool serial = serial_series::fromProject(project, &m_key, &value);
    // The programmer's own burns (offline limits) continue the rolling code it is given: their
    // serials are reserved as a block when the project goes into the programmer.
    const bool block = serial && project.offline_en && project.offline_times > 0 && project.dld_mode != DLD_CHIP_ONLY;
    // A serial is taken one at a time only for a chip burned now; without a block, a missing chip
    // or a missing serial leaves nothing to take.
    if (!block && (!m_unit || !serial)) {
        m_reserved = true;  // nothing to reserve: for a chip, the record row only
        return true;
    }
    UnitRecord burn = rowOf(project);
    burn.pg_crc = project.getProgramImage().pg_crc;
    if (block) {
        quint64 first = 0;
        // `m_res` is passed only when this download also burns a chip, which then needs a
        // reservation of its own for settle().
        if (!m_ledger.reserveBlock(m_key, value, project.offline_times, m_owner, burn, &first,
                                   m_unit ? &m_res : nullptr, error))
            return false;
        m_ledger.noteFirstInStore(m_key, first);
        // The project must carry the block's first serial before the download, because the
        // programmer counts on from it.
        serial_series::setProjectSerial(project, first);
        m_reserved = true;
        return true;
    }
    if (!m_ledger.reserve(m_key, value, m_owner, burn, &m_res, error))
        return false;
    m_ledger.noteFirstInStore(m_key, m_res.value);
    serial_series::setProjectSerial(project, m_res.value);
    m_reserved = true;
    return true;
}

UnitRecord LedgerBurn::rowOf(const ProjectImage& project) const
{
    UnitRecord row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = m_owner.station;
    row.programmer = m_owner.programmer;
    row.programmer_path = m_owner.programmer_path;
    row.op = m_owner.op;
    row.project = project.project_name;
    row.chip = project.chip_ctrl.getName();
    row.mode = project.dld_mode;
    return row;
}

// Works from the reserved serial, not from the one in the project, so a repeated call gives the
// same result. Where the key has no next serial, the project is left as it is.
void LedgerBurn::advanceProject(ProjectImage& project) const
{
    quint64 next = 0;
    if (m_res.has_serial && m_key.next(m_res.value, &next))
        serial_series::setProjectSerial(project, next);
}

bool LedgerBurn::settle(const ProjectImage& project, const DownloadResult& result, UnitRecord* row_out, QString* error)
{
    UnitRecord row = rowOf(project);
    row.pg_crc = result.pg_crc;
    row.roll_data = result.roll_data;
    row.result = unitResultOf(result);
    row.reason = result.reason;
    row.seconds = result.seconds;
    // Without a rolling code reported by the programmer, the reserved serial stands in the row.
    if (m_res.has_serial && row.roll_data.isEmpty())
        row.roll_data = m_key.text(m_res.value);
    if (row.reason.isEmpty() && !result.ok)
        row.reason = result.stopped ? QStringLiteral("stopped by the operator") : QStringLiteral("download failed");

    SerialOutcome outcome = SerialOutcome::Released;
    switch (chipWriteOf(result)) {
    case DownloadResult::ChipWrite::Written:
        outcome = SerialOutcome::Used;
        break;
    case DownloadResult::ChipWrite::Uncertain:
        outcome = SerialOutcome::Uncertain;
        break;
    case DownloadResult::ChipWrite::None:
        outcome = SerialOutcome::Released;
        break;
    }
    // The programmer burns from its own copy in mode 0: it must have burned the reserved serial.
    QString mismatch;
    // Compared only when the programmer reported a code; spaces and letter case do not count as a
    // difference.
    if (m_res.has_serial && !result.roll_data.isEmpty() &&
        compactHex(result.roll_data) != compactHex(m_key.text(m_res.value))) {
        mismatch = QStringLiteral("the programmer burned the rolling code %1, but the serial store reserved %2 for this "
                                  "chip; production stops so that no serial is burned twice")
                       .arg(result.roll_data, m_key.text(m_res.value));
        // Giving the reserved serial back would let it be handed out again while it is unclear
        // what was burned. An outcome of Used stays as it is.
        if (outcome == SerialOutcome::Released)
            outcome = SerialOutcome::Uncertain;
        row.result = UnitResult::Uncertain;
        row.reason = QStringLiteral("rolling code burned %1, reserved %2").arg(result.roll_data, m_key.text(m_res.value));
    }
    // The serial and the row are handed out before the store is written, so the caller has them
    // even when finish() fails.
    m_chip_serial = row.roll_data;
    if (row_out)
        *row_out = row;
    if (!m_unit)
        return true;
    if (!m_reserved) {
        *error = QStringLiteral("no serial was reserved for this burn");
        return false;
    }
    // A store that could not be written keeps the reservation: settle() may be tried again once
    // the store is back.
    if (!m_ledger.finish(m_res, outcome, row, error))
        return false;
    // Cleared only after the store took the row, so a second settle() of the same unit is refused
    // instead of recorded twice.
    m_reserved = false;
    m_recorded = true;
    // By now the row is in the store: false here means that production must stop, not that the
    // record is missing. `m_recorded` tells the two apart.
    if (!mismatch.isEmpty()) {
        *error = mismatch;
        return false;
    }
    return true;
}
