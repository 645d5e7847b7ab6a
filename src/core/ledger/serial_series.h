// A series of serials: the rolling code of a project as the serial store sees it. A series is
// what its serials are: the product (the project name compared without case and surrounding
// spaces), the chip and the rolling-code area (program or EEPROM, address, length). The step is
// the series' attribute: a file with another step continues the series. The rolling code itself
// is one unsigned number of up to 64 bits, its units read most significant first.
#pragma once

#include "ledger/series_definition.h"

#include <QString>
#include <QtGlobal>

class ProjectImage;

struct SeriesKey {
    QString project;
    QString chip;
    int area = 0;
    qint64 addr = 0;
    qint64 len = 0;
    qint64 step = 1;     // the step of the file at hand (the series keeps the last one used)
    int unit_bytes = 1;  // width of one unit of the area
    int bits = 0;        // width of the whole rolling code (unit_bytes x len x 8)
    bool big_endian = false;  // the chip's byte order within a unit (not part of the identity)
    // What the store defines the series as (filled by the ledger; classic when it defines none).
    SeriesDefinition def = SeriesDefinition();

    // The largest serial the rolling code holds.
    quint64 maxValue() const { return bits >= 64 ? ~quint64(0) : (quint64(1) << bits) - 1; }
    int bytes() const { return bits / 8; }
    // The rolling code's units value that burns `serial` as `d` makes it.
    quint64 unitsOf(const SeriesDefinition& d, quint64 serial) const
    {
        return series_definition::unitsOf(d, serial, bytes(), unit_bytes, big_endian);
    }
    // What the ledger counts: the lowest and highest count of the series and the step between two
    // (a counter counts its serials; a list or a permutation counts 0, 1, 2, ...).
    quint64 lowest() const;
    quint64 highest() const;
    qint64 countStep() const;
    // The count after `value`; false when that leaves the series (it is used up): past the
    // range's last serial, the list's end or the rolling code's width, never round to zero.
    bool next(quint64 value, quint64* out) const;
    // The serial as the rolling-code field shows it: units most significant first ("0000 0002").
    QString text(quint64 value) const;
    // Short text for messages: "Line A / TRV4710-E10, program 0x7FC x3 step 1".
    QString describe() const;
};

namespace serial_series {

// The product a project name stands for: without surrounding spaces, case folded.
QString productKey(const QString& project_name);

// The project's series and its current rolling code. False when the project burns no serial:
// no rolling code, or a step of 0 (the same code in every chip).
bool fromProject(const ProjectImage& project, SeriesKey* key, quint64* value);
// Puts `value` into the project's rolling code (the units it burns).
void setProjectSerial(ProjectImage& project, quint64 value);
// Fixed-width upper-case hexadecimal, 16 digits: how the store keeps a serial (its text order is
// its number order in both engines).
QString storeText(quint64 value);
bool fromStoreText(const QString& text, quint64* value);
// A chip's serial as the record's serial_text column holds it: in its series' own format (`form`,
// for a series the store defines), else its rolling code as the field shows it.
QString serialText(const QString& form, const QString& rolling_code);

} // namespace serial_series
