// One burn under the serial ledger, wrapped around a run of the download engine:
//   reserve()  before the run: the ledger's next serial for the project's series, handed back as
//              a value (the engine writes it; the project is left as it is); no reservation, no
//              burn;
//   settle()   after the run: the serial is used, given back or marked uncertain according to
//              what became of the chip, and the burn's record row is written.
// A project without a serial (no rolling code, or a step of 0) still gets its record row; a
// download that only stores the project in the programmer (mode 1) burns no unit. A project with
// offline limits that goes into the programmer (modes 0 and 1) makes the programmer's copy a
// holder of serials: before the copy is overwritten, what the programmer holds is read back from
// it (its rolling code) and its block in the store settled; then the block continues from there
// (offline_times x step after this chip's serial in mode 0), so that a mode-0 chip takes one
// serial, not a new block. In mode 0 the programmer burns from its own copy of the rolling code:
// settle() compares the serial the programmer reported with the reserved one (as numbers), and a
// difference is
// an error that must stop production; a mode-0 chip it did not write leaves its serial with the
// programmer (still its next code).
#pragma once

#include "download/download_engine.h"
#include "ledger/serial_ledger.h"

#include <QString>

class ProjectImage;
struct ToolConfig;
class VexaDevice;

// Who burns: the station's name ("--station", "[production] station=" of `config`, else the host
// name), the programmer (its site id and its USB path), the login name.
LedgerOwner ledgerOwner(const QString& station_option, const ToolConfig& config, const QString& programmer,
                        const QString& programmer_path = QString());

// What became of the chip; the engine's own word where it gives one.
DownloadResult::ChipWrite chipWriteOf(const DownloadResult& result);
// The record's result word for a download's result.
UnitResult unitResultOf(const DownloadResult& result);

// Puts the next serial the configured store will give for the project's series into its rolling
// code (what the window's field shows). False, the project unchanged, when the project burns no
// serial or the store cannot tell. The store is the one `config` names (store_location::choose
// without --store). `programmer` (the record's name of it) tells whose block a download through
// the programmer's copy (modes 0 and 1 with offline limits) burns from.
bool showLedgerNext(ProjectImage& project, const ToolConfig& config, QString* error,
                    const QString& programmer = QString());
// The block `programmer` holds in the series (held false: none).
bool heldBlockOf(SerialLedger& ledger, const SeriesKey& key, const QString& programmer, ProgrammerBlock* block,
                 QString* error);
// The serial the next burn of the project takes, from an open ledger: what reserve() would give.
bool peekBurnNext(SerialLedger& ledger, const ProjectImage& project, const QString& programmer, quint64* next,
                  QString* error);
// The serial `value` as a download writes it: the project's rolling code holding that value.
DownloadSerial downloadSerialOf(const ProjectImage& project, quint64 value);
// The serial of a reservation as a download writes it: in the series' format when the store
// defines one.
DownloadSerial downloadSerialOf(const ProjectImage& project, const Reservation& reservation);
// The download goes through the programmer's copy with offline limits (modes 0 and 1): its serials
// are the programmer's block.
bool burnsFromProgrammerBlock(const ProjectImage& project);
// What the programmer's copy holds for the project's series, read back from the programmer.
ProgrammerCopy readProgrammerCopy(VexaDevice& vexa, const ProjectImage& project);
// Before the offline limits of the programmer's project `project_id` are set to `times`: the
// serials the programmer may then burn on its own are held for it in the store (its block grows
// from where it stands). False with `error` when they cannot be (nothing may be set then): the
// programmer's rolling code is not held for it in the store, the serials after its block are
// taken, or a numbered project's rolling code cannot be read back. A project without a rolling
// code needs nothing.
// The store (`where`) is opened only when the programmer's project burns a rolling code; its
// notices go to `notices`.
bool holdOfflineLimit(const StoreLocation& where, VexaDevice& vexa, int project_id, qint64 times,
                      const LedgerOwner& owner, QStringList* notices, QString* error);

// The serial reserve() set aside for one burn: its series and the rolling code the download
// writes, as a number and as its bytes. With offline limits (modes 0 and 1) that is the rolling
// code that goes into the programmer: in mode 0 this chip's serial, the programmer's block after
// it. `serial.has` false: the project burns no serial, and the download writes its own rolling
// code.
struct ReservedSerial {
    SeriesKey series;
    DownloadSerial serial;
};

class LedgerBurn {
public:
    LedgerBurn(SerialLedger& ledger, const LedgerOwner& owner);
    // The programmer whose copy a download in modes 0 and 1 overwrites: read back before the
    // block is settled. Without it a block the programmer held cannot be settled and is kept from
    // use.
    void setProgrammer(VexaDevice* vexa) { m_vexa = vexa; }
    // The chip's factory ID as read before the burn ("" when it could not be read): its row's
    // chip_id. Before settle().
    void setChipId(const QString& chip_id) { m_chip_id = chip_id; }

    // The rolling code this burn starts from instead of the project's own: what the last burn of
    // the same run left (nextProjectValue()), so that a run of burns meets no lower project value
    // after its first (the ledger still decides: given-back serials first). Before reserve().
    void startFrom(quint64 value)
    {
        m_start = value;
        m_has_start = true;
    }
    // Reserves the next serial into `out`; the project is not changed. False with `error` set
    // when the store refuses (nothing is reserved; the chip must not be burned).
    bool reserve(const ProjectImage& project, ReservedSerial* out, QString* error);
    // Settles the reservation for `result` and writes the record row (also into `row`). False
    // with `error` set when the store could not be written (recorded() false: it may be called
    // again, once the store is back) or the programmer burned another serial than the reserved
    // one (recorded() true); production stops then.
    bool settle(const ProjectImage& project, const DownloadResult& result, UnitRecord* row, QString* error);

    // After settle(): the rolling code the next burn of this run starts from (startFrom()): the
    // serial after this chip's, else the rolling code this burn wrote. False when it wrote none
    // from the store.
    bool nextProjectValue(quint64* value) const;

    // A record row was written by settle() (every burn of a chip). False after a settle the
    // store did not take: the chip's serial stays reserved there and turns uncertain, never to
    // be given out again, but no row says what became of the chip.
    bool recorded() const { return m_recorded; }
    // After settle(): the serial this chip got, as its record row names it: the rolling code
    // the programmer reported burning, else the serial reserved for it (for a chip not burned,
    // the one it was to get); "" without a rolling code. This, not the rolling-code field, is
    // what the operator is shown.
    const QString& chipSerial() const { return m_chip_serial; }
    // The download burns a chip (modes 0 and 2): its row belongs in the record.
    bool burnsUnit() const { return m_unit; }
    bool hasSerial() const { return m_res.has_serial; }
    quint64 serial() const { return m_res.value; }
    const SeriesKey& series() const { return m_key; }

private:
    // After the download: the serials the programmer's old block left are given back once its
    // copy is read back holding the new block's code.
    bool giveBackLeftBehind(const ProjectImage& project, QString* error);
    // The reserved serial as the rolling code's units (what the programmer reports burning) and
    // as the record and the log name it.
    quint64 reservedUnits() const;
    QString reservedText() const;
    // A row of this burn, stamped now: who burns, the project, its chip and mode.
    UnitRecord rowOf(const ProjectImage& project) const;

    SerialLedger& m_ledger;
    VexaDevice* m_vexa = nullptr;
    quint64 m_start = 0;        // startFrom()
    bool m_has_start = false;
    ReservedSerial m_written;   // what reserve() handed out
    LedgerOwner m_owner;
    SeriesKey m_key;
    Reservation m_res;
    bool m_reserved = false;
    bool m_unit = true;       // the download burns a chip
    bool m_block = false;     // its serial comes from the programmer's block
    quint64 m_block_first = 0;  // the rolling code that goes into the programmer
    qint64 m_block_size = 0;    // serials from there on held for it (with this chip's)
    LeftBehind m_left;          // what the programmer's old block left when it moved
    bool m_recorded = false;
    QString m_chip_serial;
    QString m_chip_id;
    QString m_data_sha256;      // the hash of the unit's own data this burn carries ("": none)
};
