/*
 * Ties a burn to the serial store: a serial is reserved before the download, and the result is
 * booked against that reservation afterwards. reserve() fills the state that settle() and
 * nextProjectValue() read, so it runs first for each chip, and settle() closes it once the
 * download has a result. A serial comes either from the series itself or from the block held for a
 * programmer that burns on its own; the free functions that show the next serial choose in the
 * same order. Failures come back as false, mostly with the reason in error.
 */
#include "production/ledger_burn.h"

#include "chip/chip_type.h"
#include "platform/platform.h"
#include "project/project_image.h"
#include "ledger/job_approval.h"
#include "ledger/station_user.h"
#include "ledger/store_location.h"
#include "settings/tool_config.h"
#include "vexa/vexa_device.h"

#include <QHostInfo>

namespace {

// A record row stamped now: who burns, the project and its chip, the mode.
UnitRecord ownerRow(const LedgerOwner& owner, const QString& project, const QString& chip, int mode)
{
    // The time is UTC and is taken when the row is built, so the row settle() makes has its own
    // time, not that of the one reserve() passed in.
    UnitRecord row;
    row.time = QDateTime::currentDateTimeUtc();
    row.station = owner.station;
    row.programmer = owner.programmer;
    row.programmer_path = owner.programmer_path;
    row.op = owner.op;
    row.project = project;
    row.chip = chip;
    row.mode = mode;
    row.tool_version = owner.tool_version;
    row.firmware = owner.firmware;
    row.job = owner.job;
    row.work_order = owner.work_order;
    row.lot = owner.lot;
    return row;
}

} // namespace

LedgerOwner ledgerOwner(const QString& station_option, const ToolConfig& config, const QString& programmer,
                        const QString& programmer_path)
{
    // The station name falls back in steps: the option, the configuration, then the host name.
    // Firmware, job, work order and lot are not set here; ownerRow() copies whatever the caller
    // has added.
    LedgerOwner o;
    o.station = station_option;
    if (o.station.isEmpty())
        o.station = config.station;
    if (o.station.isEmpty())
        o.station = QHostInfo::localHostName();
    o.programmer = programmer;
    o.programmer_path = programmer_path;
    o.tool_version = job_approval::toolVersion();
    // The user logged in at the station, else (a store without users) the login name.
    const station_user::LoggedIn user = station_user::current();
    o.op = user.name.isEmpty() ? QString::fromStdString(platform::loginName()) : user.name;
    return o;
}

DownloadResult::ChipWrite chipWriteOf(const DownloadResult& result)
{
    // A burn reported complete wrote the chip, whatever else the result says.
    if (result.chip_burned)
        return DownloadResult::ChipWrite::Written;
    return result.chip_write;
}

UnitResult unitResultOf(const DownloadResult& result)
{
    // The order decides: ok wins over stopped, and stopped over an uncertain chip. A stopped burn
    // that may have touched the chip is Stopped in the row, while settle() still takes the
    // serial's outcome from chipWriteOf() as Uncertain.
    if (result.ok)
        return UnitResult::Ok;
    if (result.stopped)
        return UnitResult::Stopped;
    return chipWriteOf(result) == DownloadResult::ChipWrite::Uncertain ? UnitResult::Uncertain : UnitResult::Fail;
}

bool burnsFromProgrammerBlock(const ProjectImage& project)
{
    // With offline_times at 0 this is false, yet reserve() may still use a block the programmer
    // already holds; chip-only mode rules out both.
    return project.roll_en && project.offline_en && project.offline_times > 0 && project.dld_mode != DLD_CHIP_ONLY;
}

// True means the blocks could be read, not that one was found: without a match, block keeps the
// defaults it was reset to, so callers test held.
bool heldBlockOf(SerialLedger& ledger, const SeriesKey& key, const QString& programmer, ProgrammerBlock* block,
                 QString* error)
{
    *block = ProgrammerBlock();
    QList<ProgrammerBlock> blocks;
    if (!ledger.programmerBlocks(key, &blocks, error))
        return false;
    for (const ProgrammerBlock& b : blocks)
        if (b.programmer == programmer)
            *block = b;
    return true;
}

// Looks in the same order as reserve(): a block the project asks for, then a block the programmer
// still holds, then the series. When the project has no series it returns false without setting
// error.
bool peekBurnNext(SerialLedger& ledger, const ProjectImage& project, const QString& programmer, quint64* next,
                  QString* error)
{
    SeriesKey key;
    quint64 own = 0;
    if (!serial_series::fromProject(project, &key, &own))
        return false;
    if (burnsFromProgrammerBlock(project))
        return ledger.peekProgrammerNext(key, own, programmer, next, error);
    ProgrammerBlock held;
    // An empty programmer name skips this lookup, and the number then comes from the series.
    if (project.dld_mode != DLD_CHIP_ONLY && !programmer.isEmpty()) {
        if (!heldBlockOf(ledger, key, programmer, &held, error))
            return false;
        if (held.held) {
            *next = held.first;
            return true;
        }
    }
    SeriesDefinition def;
    if (!ledger.definitionOf(key, &def, error))
        return false;
    if (!def.defined())
        return ledger.peekNext(key, own, next, error);
    // The field shows the bytes the chip gets.
    quint64 count = 0, serial = 0;
    if (!ledger.peekNextSerial(key, own, &count, &serial, error))
        return false;
    *next = key.unitsOf(def, serial);
    return true;
}

bool showLedgerNext(ProjectImage& project, const ToolConfig& config, QString* error, const QString& programmer)
{
    SeriesKey key;
    quint64 own = 0;
    if (!serial_series::fromProject(project, &key, &own))
        return false;
    StoreLocation where;
    SerialLedger ledger;
    quint64 next = 0;
    // The chain stops at the first failure, so the peek runs only on an opened store, and the
    // project's serial changes only when all three steps succeeded.
    if (!store_location::choose(QString(), config, &where, error) || !ledger.open(where, error) ||
        !peekBurnNext(ledger, project, programmer, &next, error))
        return false;
    serial_series::setProjectSerial(project, next);
    return true;
}

// The read flag is set only once the code has matched the project's area, address and size and
// converts to a series value. The offline counts are filled separately, so read can be true while
// used and total are still at their defaults; reserve() therefore tests them too.
ProgrammerCopy readProgrammerCopy(VexaDevice& vexa, const ProjectImage& project)
{
    ProgrammerCopy copy;
    const RollCodeResult roll = vexa.getProjectRollCodeFromVexa();
    if (!roll.ok || roll.area != project.roll_area || roll.addr != quint16(project.roll_addr))
        return copy;
    // The programmer's code is the project's units in the chip's byte order.
    const int width = project.rollUnitWidth(project.roll_area, false);
    // A unit wider than 8 bytes would not fit the 64-bit value built below, and the exact size
    // test keeps the byte index inside roll_code.
    if (width < 1 || width > 8 || roll.roll_code.size() != std::size_t(width) * std::size_t(project.roll_data.size()))
        return copy;
    const bool big = project.chip_ctrl.getEndian() == QLatin1String("big");
    ProjectImage as_read = project;
    for (int u = 0; u < as_read.roll_data.size(); ++u) {
        // The first byte taken ends up highest. With width 2 and the bytes 34 12 (hex), a
        // little-endian chip takes index 1, then 0, and gives 0x1234; a big-endian one gives
        // 0x3412.
        quint64 unit = 0;
        for (int i = 0; i < width; ++i)
            unit = (unit << 8) | roll.roll_code[std::size_t(u * width + (big ? i : width - 1 - i))];
        as_read.roll_data[u] = unit;
    }
    SeriesKey key;
    if (!serial_series::fromProject(as_read, &key, &copy.code))
        return copy;
    copy.read = true;
    const OfflineResult offline = vexa.getProjectOffline(0);
    if (offline.ok) {
        copy.used = offline.used;
        copy.total = offline.times;
    }
    return copy;
}

// Reserves in the store what the programmer may burn alone under a limit of `times`. No project is
// passed in, so the series is found by comparing the code read back with the blocks held for this
// programmer.
bool holdOfflineLimit(const StoreLocation& where, VexaDevice& vexa, int project_id, qint64 times,
                      const LedgerOwner& owner, QStringList* notices, QString* error)
{
    const RollCodeResult roll = vexa.getProjectRollCodeFromVexa();
    if (!roll.ok || roll.roll_code.empty())
        return true;  // the current project burns no rolling code
    if (project_id != 0) {
        *error = QStringLiteral("the programmer's current project burns a rolling code, and the rolling code of a "
                                "numbered project cannot be read back; set the limits of the current project (ID 0), "
                                "whose serials the serial store holds for the programmer");
        return false;
    }
    SerialLedger ledger;
    QList<QPair<SeriesKey, ProgrammerBlock>> blocks;
    if (!ledger.open(where, error) || !ledger.blocksOfProgrammer(owner.programmer, &blocks, error))
        return false;
    for (const auto& held : blocks) {
        const SeriesKey& key = held.first;
        // The length is tested before the remainder is taken, so a series of length 0 is skipped
        // instead of dividing by zero.
        if (key.area != roll.area || key.addr != roll.addr || key.len <= 0 ||
            roll.roll_code.size() % std::size_t(key.len) != 0)
            continue;
        // The programmer's code: the series' units in the chip's byte order.
        const int width = int(roll.roll_code.size() / std::size_t(key.len));
        // The byte order is looked up by the series' chip name; a name not in the catalogue is
        // read as little-endian.
        bool big = false;
        for (const ChipRow& row : ChipType::catalogue()) {
            ChipCtrl chip;
            chip.setChip(row);
            if (chip.getName() == key.chip) {
                big = chip.getEndian() == QLatin1String("big");
                break;
            }
        }
        ProgrammerCopy copy;
        // Unlike readProgrammerCopy(), this joins the units into one number, first unit highest.
        // With key.len 2, width 2 and the bytes 34 12 78 56 (hex), little-endian gives 0x12345678.
        for (qint64 u = 0; u < key.len; ++u) {
            for (int i = 0; i < width; ++i)
                copy.code = (copy.code << 8) | roll.roll_code[std::size_t(u * width + (big ? i : width - 1 - i))];
        }
        // Area, address and length can agree for several series, so the code must also lie within
        // the block, both ends included.
        if (copy.code < held.second.first || copy.code > held.second.end())
            continue;
        const OfflineResult offline = vexa.getProjectOffline(0);
        if (!offline.ok) {
            *error = QStringLiteral("the programmer's offline limits cannot be read back");
            return false;
        }
        copy.read = true;
        copy.used = offline.used;
        const UnitRecord row = ownerRow(owner, key.project, key.chip, DLD_VEXA_ONLY);
        quint64 first = 0;
        // What the programmer has already burned comes off the limit: 100 with 30 used hands over
        // 70, and 50 with 80 used hands over 0, not a negative count. The null pointer is there
        // because no chip is burned along with this.
        const bool held_ok = ledger.handToProgrammer(key, copy.code, copy, qMax<qint64>(0, times - qint64(offline.used)),
                                                     false, owner, row, &first, nullptr, error);
        *notices << ledger.takeNotices();
        return held_ok;
    }
    *error = QStringLiteral("the programmer's rolling code is not held for it in the serial store %1, so the serials it "
                            "would burn on its own cannot be reserved; download the project into the programmer (mode 0 "
                            "or 1) with its offline limits instead")
                 .arg(ledger.location().display());
    return false;
}

LedgerBurn::LedgerBurn(SerialLedger& ledger, const LedgerOwner& owner) : m_ledger(ledger), m_owner(owner) {}

DownloadSerial downloadSerialOf(const ProjectImage& project, quint64 value)
{
    // The value goes into a copy, so bytes and text come out in the project's own format while the
    // caller's project keeps its serial.
    ProjectImage holding = project;
    serial_series::setProjectSerial(holding, value);
    DownloadSerial out;
    out.has = true;
    out.value = value;
    out.bytes = holding.getRollDataListValue();
    out.text = holding.getRollDataStr();
    return out;
}

DownloadSerial downloadSerialOf(const ProjectImage& project, const Reservation& reservation)
{
    // Without a definition the reserved value is itself the rolling code; with one, the code is
    // built from the serial and its written form is added.
    if (!reservation.def.defined())
        return downloadSerialOf(project, reservation.value);
    SeriesKey key;
    quint64 own = 0;
    serial_series::fromProject(project, &key, &own);
    DownloadSerial out = downloadSerialOf(project, key.unitsOf(reservation.def, reservation.serial));
    out.form = series_definition::formOf(reservation.def, reservation.serial, key.bytes());
    return out;
}

bool LedgerBurn::reserve(const ProjectImage& project, ReservedSerial* out, QString* error)
{
    // The previous chip's results are cleared before anything can fail, so an early return leaves
    // no old serial for settle() or nextProjectValue() to pick up.
    m_res = Reservation();
    m_reserved = false;
    m_recorded = false;
    m_chip_serial.clear();
    m_written = ReservedSerial();
    m_data_sha256.clear();
    *out = ReservedSerial();
    m_unit = project.dld_mode != DLD_VEXA_ONLY;
    quint64 value = 0;
    const bool serial = serial_series::fromProject(project, &m_key, &value);
    // A start value set on this object replaces the project's own serial as the value passed to
    // the store.
    if (serial && m_has_start)
        value = m_start;
    m_written.series = m_key;
    // The programmer's own burns (offline limits) continue the rolling code it is given: their
    // serials are the programmer's block, settled and continued when the project goes into it.
    // A project without limits that goes into a programmer still holding a block of the series
    // leaves it the offline burns it had: they stay its block.
    qint64 offline_count = project.offline_times;
    bool block = serial && burnsFromProgrammerBlock(project);
    bool leftover = false;
    if (serial && !block && project.dld_mode != DLD_CHIP_ONLY) {
        ProgrammerBlock held;
        if (!heldBlockOf(m_ledger, m_key, m_owner.programmer, &held, error))
            return false;
        // A leftover block sends this burn down the block path although the project sets no
        // limits. The held count applies unless the programmer's own counts replace it below.
        block = leftover = held.held;
        offline_count = held.count;
    }
    m_block = block;
    // The programmer burns on its own from its copy (offline limits, mode 1): only a series it
    // can count.
    if (serial && (block || !m_unit)) {
        SeriesDefinition def;
        if (!m_ledger.definitionOf(m_key, &def, error))
            return false;
        if (!def.programmerCounts()) {
            SeriesKey defined = m_key;
            defined.def = def;
            *error = SerialLedger::offlineRefusal(defined);
            return false;
        }
    }
    // A unit's own data is sent by the tool for each chip: the programmer's copy holds none.
    if (serial && (block || !m_unit)) {
        qint64 with_data = 0;
        if (!m_ledger.unitDataCount(m_key, &with_data, error))
            return false;
        if (with_data > 0) {
            *error = SerialLedger::unitDataRefusal(m_key);
            return false;
        }
    }
    // m_res stays empty here and settle() passes it to finish() as it is, so a chip without a
    // serial still gets its row.
    if (!block && (!m_unit || !serial)) {
        m_reserved = true;  // nothing to reserve: for a chip, the record row only
        return true;
    }
    UnitRecord burn = rowOf(project);
    burn.pg_crc = project.getProgramImage().pg_crc;
    if (block) {
        quint64 first = 0;
        // Without a device the copy stays unread and the held count stands. For a leftover block
        // whose copy could be read, total 50 and used 20 make offline_count 30.
        const ProgrammerCopy copy = m_vexa ? readProgrammerCopy(*m_vexa, project) : ProgrammerCopy();
        // What it may still burn on its own, as its limits say (else all it held).
        if (leftover && copy.read && copy.used >= 0 && copy.total >= 0)
            offline_count = qMax<qint64>(0, copy.total - copy.used);
        m_left = LeftBehind();
        // When a chip is burned too, m_res receives its reservation in the same call. m_left
        // receives the older serials, which giveBackLeftBehind() deals with after the download.
        if (!m_ledger.handToProgrammer(m_key, value, copy, offline_count, true, m_owner, burn, &first,
                                       m_unit ? &m_res : nullptr, error, &m_left))
            return false;
        m_block_first = first;
        // The chip's own serial counts as well: 10 offline burns plus this chip make 11.
        m_block_size = offline_count + (m_unit ? 1 : 0);
        m_ledger.noteFirstInStore(m_key, first);
        m_written.serial = downloadSerialOf(project, first);
        *out = m_written;
        m_reserved = true;
        return true;
    }
    if (!m_ledger.reserve(m_key, value, m_owner, burn, &m_res, error))
        return false;
    m_ledger.noteFirstInStore(m_key, reservedUnits());
    m_written.serial = downloadSerialOf(project, m_res);
    QList<UnitDataBlock> data;
    // Data is looked up only for a reservation that has a serial and is not marked no_unit_data;
    // otherwise the list stays empty and the hash is taken over an empty list.
    if (m_res.has_serial && !m_res.no_unit_data && !m_ledger.unitDataOf(m_res.series_id, m_res.serial, &data, error))
        return false;
    m_data_sha256 = unit_data::sha256Of(data);
    for (const UnitDataBlock& b : data)
        m_written.serial.data.push_back({b.addr, b.bytes});
    *out = m_written;
    m_reserved = true;
    return true;
}

quint64 LedgerBurn::reservedUnits() const
{
    // In a defined series the rolling code comes from the serial through the definition, so
    // compare a reported code with this result and not with m_res.value.
    return m_res.def.defined() ? m_key.unitsOf(m_res.def, m_res.serial) : m_res.value;
}

QString LedgerBurn::reservedText() const
{
    const QString words = m_key.text(reservedUnits());
    return m_res.def.defined()
               ? QStringLiteral("%1 (%2)").arg(series_definition::formOf(m_res.def, m_res.serial, m_key.bytes()), words)
               : words;
}

UnitRecord LedgerBurn::rowOf(const ProjectImage& project) const
{
    return ownerRow(m_owner, project.project_name, project.chip_ctrl.getName(), project.dld_mode);
}

// After a chip's reservation the project moves on to the following value. When only the programmer
// was loaded, m_res has no serial and the block's first value is returned unchanged, as no chip
// here has used it.
bool LedgerBurn::nextProjectValue(quint64* value) const
{
    if (m_res.has_serial) {
        if (!m_key.next(m_res.value, value))
            *value = m_res.value;  // the series is used up: the next reserve() says so
        return true;
    }
    if (!m_written.serial.has)
        return false;
    *value = m_written.serial.value;
    return true;
}

bool LedgerBurn::giveBackLeftBehind(const ProjectImage& project, QString* error)
{
    if (m_left.count <= 0 || !m_vexa)
        return true;
    // Only a copy known to hold the new block's code no longer holds the old serials.
    const ProgrammerCopy copy = readProgrammerCopy(*m_vexa, project);
    // The lower bound is tested first because the unsigned subtraction would wrap below
    // m_block_first. With first 100, step 2 and size 5 the last serial is 108, yet 110 gives 5 and
    // still counts, which covers a copy standing just past its block; 112 gives 6 and does not.
    const bool overwritten = copy.read && copy.code >= m_block_first &&
                             (copy.code - m_block_first) / quint64(m_key.step) <= quint64(m_block_size);
    // m_left is emptied whether or not the copy was overwritten, so one reserve() leads to at most
    // one giveBack().
    const LeftBehind left = m_left;
    m_left = LeftBehind();
    return !overwritten || m_ledger.giveBack(left, error);
}

// Turns the download result into the record row and the serial's outcome. False does not always
// mean that nothing was stored: a mismatch or a failed give-back is reported after the row is in,
// with m_recorded already true.
bool LedgerBurn::settle(const ProjectImage& project, const DownloadResult& result, UnitRecord* row_out, QString* error)
{
    UnitRecord row = rowOf(project);
    row.pg_crc = result.pg_crc;
    row.roll_data = result.roll_data;
    row.result = unitResultOf(result);
    row.reason = result.reason;
    row.seconds = result.seconds;
    // With no code reported, the row names the reserved one. The mismatch test below reads
    // result.roll_data, so this fill-in cannot affect it.
    if (m_res.has_serial && row.roll_data.isEmpty())
        row.roll_data = m_key.text(reservedUnits());
    if (m_res.has_serial && m_res.def.defined())
        row.serial_form = series_definition::formOf(m_res.def, m_res.serial, m_key.bytes());
    if (m_res.has_serial)
        row.data_sha256 = m_data_sha256;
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
    // The programmer burns from its own copy in mode 0: the rolling code it reported burning must
    // be the reserved serial (a report that is no rolling code of the project differs too).
    QString mismatch;
    if (m_res.has_serial && !result.roll_data.isEmpty() && result.serial != reservedUnits()) {
        mismatch = QStringLiteral("the programmer burned the rolling code %1, but the serial store reserved %2 for this "
                                  "chip; production stops so that no serial is burned twice")
                       .arg(result.roll_data, reservedText());
        // A reported code speaks against an untouched chip, so the reserved serial is not released
        // even when the result says None. Used stays Used, while the row becomes Uncertain either
        // way.
        if (outcome == SerialOutcome::Released)
            outcome = SerialOutcome::Uncertain;
        row.result = UnitResult::Uncertain;
        row.reason = QStringLiteral("rolling code burned %1, reserved %2").arg(result.roll_data, reservedText());
        // The form was made from the reserved serial and would not belong to the code reported.
        row.serial_form.clear();
    }
    m_chip_serial = row.serial_form.isEmpty() || row.roll_data.isEmpty()
                        ? row.roll_data
                        : QStringLiteral("%1 (%2)").arg(row.serial_form, row.roll_data);
    row.chip_id = m_chip_id;
    row.serial_text = serial_series::serialText(row.serial_form, row.roll_data);
    // Copied out before the store is written, so the caller has the row even when that fails;
    // site_cycles is added after success.
    if (row_out)
        *row_out = row;
    // With only the programmer loaded there is no chip to record: handToProgrammer() has already
    // booked any block in reserve().
    if (!m_unit)
        return giveBackLeftBehind(project, error);
    // The flag is cleared after a successful booking, so a second settle() for the same chip is
    // refused, not recorded twice.
    if (!m_reserved) {
        *error = QStringLiteral("no serial was reserved for this burn");
        return false;
    }
    // A store that could not be written keeps the reservation: settle() may be tried again once
    // the store is back. A mode-0 chip the programmer did not write: the programmer still holds
    // its serial as its next code, so it stays in the programmer's block.
    const bool back_to_programmer = m_block && m_res.has_serial && outcome == SerialOutcome::Released;
    qint64 cycles = 0;
    if (back_to_programmer ? !m_ledger.returnToProgrammer(m_res, m_owner, row, error, &cycles)
                           : !m_ledger.finish(m_res, outcome, row, error, &cycles))
        return false;
    if (row_out)
        row_out->site_cycles = cycles;
    m_reserved = false;
    m_recorded = true;
    if (!giveBackLeftBehind(project, error))
        return false;
    // Reported last, so that the row describing the mismatch is already stored when the caller
    // gets the failure.
    if (!mismatch.isEmpty()) {
        *error = mismatch;
        return false;
    }
    return true;
}
