/*
 * Takes one chip from its serial's reservation through the burn to its settled row, and times the
 * three phases apart. run() reserves through a LedgerBurn before the chip is burned and hands the
 * engine's result back to that same object, which carries the reservation across. Reserving and
 * settling both retry through waitStore() while the store is away. A refused reservation returns
 * before the burn; with store_when_needed set, a project that needs no store skips both store
 * phases.
 */
#include "production/unit_burn.h"

#include "download/vexa_fun_engine.h"
#include "ledger/record_csv.h"
#include "production/ledger_burn.h"
#include "project/project_image.h"

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

bool burnNeedsStore(const ProjectImage& project)
{
    // A DLD_VEXA_ONLY project needs the store only with offline_en and roll_en both set: roll_en
    // alone gives false.
    return project.dld_mode != DLD_VEXA_ONLY || (project.offline_en && project.roll_en);
}

UnitBurn::UnitBurn(DownloadEngine& engine, VexaDevice& vexa, SerialLedger& ledger, StoreWait& wait)
    : m_engine(engine), m_vexa(vexa), m_ledger(ledger), m_wait(wait)
{
}

void UnitBurn::stage(ProductionStage s) const
{
    if (on_stage)
        on_stage(s);
}

void UnitBurn::notices()
{
    // The notices leave the ledger even when no on_notice is set.
    for (const QString& text : m_ledger.takeNotices())
        if (on_notice)
            on_notice(text);
}

// False ends the caller's retry loop: waiting is off, or the wait ended without the store coming
// back.
bool UnitBurn::waitStore(const QString& error)
{
    if (!m_wait.enabled())
        return false;
    stage(ProductionStage::WaitStore);
    const bool back = m_wait.rideOut(error);
    notices();  // the reservations the reopened store found abandoned
    return back;
}

UnitBurnOutcome UnitBurn::run(const ProjectImage& project, const UnitBurnOptions& options)
{
    UnitBurnOutcome out;
    out.store_used = !options.store_when_needed || burnNeedsStore(project);
    ProductionChip& chip = out.chip;
    chip.site = options.owner.programmer;

    stage(ProductionStage::Burn);
    auto t = Clock::now();
    LedgerBurn burn(m_ledger, options.owner);
    burn.setProgrammer(&m_vexa);
    if (m_start)
        burn.startFrom(*m_start);
    ReservedSerial serial;
    if (out.store_used) {
        if (on_store_asked)
            on_store_asked(true);
        bool may_wait = true;
        // Without open_store the ledger is used as it stands. The hook is asked once; later tries
        // rely on the wait having brought the store back.
        const bool opened = !open_store || open_store(&out.error, &may_wait);
        bool reserved = opened && burn.reserve(project, &serial, &out.error);
        while (!reserved && may_wait && waitStore(out.error)) {
            stage(ProductionStage::Burn);
            reserved = burn.reserve(project, &serial, &out.error);
        }
        if (on_store_asked)
            on_store_asked(false);
        if (!reserved) {
            out.store_busy = may_wait && m_ledger.lastFailureBusy();
            // The caller had already started the engine, and no downloadRun() will follow, so that
            // start is given back here.
            if (options.engine_started)
                m_engine.abandonStart();
            if (on_reserved)
                on_reserved(out);
            return out;  // nothing burned without a reservation
        }
        m_wait.succeeded();
        out.error.clear();
        notices();
    }
    out.reserved = true;
    // Includes the time spent waiting for the store, as record_s does after the burn.
    out.reserve_s = secondsSince(t);
    if (on_reserved)
        on_reserved(out);

    t = Clock::now();
    if (project.roll_en)
        chip.roll_planned = serial.serial.has ? serial.serial.text : project.getRollDataStr();
    out.started = options.engine_started || m_engine.startDownload();
    if (out.started) {
        // The chip's factory ID goes into its row: read once, before the burn touches it. A chip
        // whose ID cannot be read is burned all the same.
        if (options.read_chip_id && project.dld_mode != DLD_VEXA_ONLY)
            burn.setChipId(readChipIdText(m_vexa));
        chip.result = m_engine.downloadRun(project, serial.serial);
    } else {
        chip.result.reason = QStringLiteral("programmer busy");
        chip.result.reason_text = QStringLiteral("another worker uses the programmer");
    }
    out.burn_s = secondsSince(t);

    stage(ProductionStage::Record);
    t = Clock::now();
    if (!out.store_used) {
        // With no reservation behind it, the serial is the one the engine reports, and there is
        // nothing left to settle.
        chip.serial = chip.result.roll_data;
        out.settled = true;
        out.record_s = secondsSince(t);
        return out;
    }
    QString settle_error;
    // Runs also when the engine could not start: the reservation made above must still be settled,
    // with "programmer busy" as the result.
    out.settled = burn.settle(project, chip.result, &chip.row, &settle_error);
    // The chip is done: a store that could not take its row is waited for, and the row written
    // then; the next chip waits until it is.
    while (!out.settled && !burn.recorded() && waitStore(settle_error)) {
        stage(ProductionStage::Record);
        out.settled = burn.settle(project, chip.result, &chip.row, &settle_error);
    }
    if (out.settled)
        m_wait.succeeded();
    out.error = settle_error;
    chip.serial = burn.chipSerial();
    // A burn that uses up no unit owes no row, so it counts as recorded and carries no
    // store_error.
    chip.recorded = burn.recorded() || !burn.burnsUnit();
    if (!chip.recorded)
        chip.store_error = settle_error;
    quint64 next_value = 0;
    if (burn.nextProjectValue(&next_value))
        out.run_value = next_value;
    if (options.peek_next) {
        quint64 next = 0;
        QString peek_error;
        // A failed peek only leaves out.next unset; its error is dropped and the burn's outcome
        // stays as it is.
        if (peekBurnNext(m_ledger, project, options.owner.programmer, &next, &peek_error))
            out.next = next;
    }
    // The CSV copy gets the row even when the store could not take it: the chip exists.
    if (out.started && options.csv && burn.burnsUnit()) {
        // Declared outside the if so that the lock lasts through append(): sites may share one CSV
        // record.
        std::unique_lock<std::mutex> csv_hold;
        if (options.csv_lock)
            csv_hold = std::unique_lock<std::mutex>(*options.csv_lock);
        out.copied = options.csv->append(chip.row, &out.csv_error);
    }
    out.record_s = secondsSince(t);
    return out;
}
