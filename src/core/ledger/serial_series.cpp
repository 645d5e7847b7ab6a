/*
 * Converts a rolling code between its forms: the units in a project, one 64-bit number, the text
 * shown and the text kept in the store. fromProject packs the units into a number with the first
 * unit highest, and setProjectSerial spreads a number back the same way. SeriesKey gives the range
 * and step in which a series counts; for list and random series these values are positions from 0,
 * not serials.
 */
#include "ledger/serial_series.h"

#include "project/project_image.h"

#include <QStringList>

#include <algorithm>

namespace {

// Kept between 1 and 8 bytes, so a unit fits 64 bits and the shifts get a usable width.
int unitWidth(const ProjectImage& project)
{
    return qBound(1, project.rollUnitWidth(project.roll_area), 8);
}

} // namespace

quint64 SeriesKey::lowest() const
{
    return def.source == SerialSource::Counter ? def.first : 0;
}

quint64 SeriesKey::highest() const
{
    switch (def.source) {
    case SerialSource::Classic:
        return maxValue();
    case SerialSource::Counter:
        return std::min(def.last, maxValue());
    // A list of five ends at position 4. An empty list gives 0, just like a list of one, so this
    // value does not show that a list is empty.
    case SerialSource::List:
        return def.list_count > 0 ? quint64(def.list_count - 1) : 0;
    case SerialSource::Random: {
        const quint64 n = series_definition::rangeCount(def, step);
        return n > 0 ? n - 1 : 0;
    }
    }
    return 0;
}

qint64 SeriesKey::countStep() const
{
    return def.source == SerialSource::List || def.source == SerialSource::Random ? 1 : step;
}

bool SeriesKey::next(quint64 value, quint64* out) const
{
    const quint64 s = quint64(countStep());
    const quint64 top = highest();
    // Comparing with the distance to the top avoids an overflow of value + s. With top 10 and step
    // 4, 6 leads to 10, while 7 has no successor and `out` stays unchanged.
    if (value > top || s > top - value)
        return false;
    *out = value + s;
    return true;
}

QString SeriesKey::text(quint64 value) const
{
    const int w = qBound(1, unit_bytes, 8);
    // A shift by 64 bits is undefined, so units of 8 bytes are handled apart, here and in the
    // functions below.
    const quint64 unit_max = w >= 8 ? ~quint64(0) : (quint64(1) << (8 * w)) - 1;
    QStringList parts;
    for (qint64 i = 0; i < len; ++i) {
        parts.prepend(QStringLiteral("%1").arg(value & unit_max, 2 * w, 16, QLatin1Char('0')).toUpper());
        value = w >= 8 ? 0 : (value >> (8 * w));
    }
    return parts.join(QLatin1Char(' '));
}

QString SeriesKey::describe() const
{
    return QStringLiteral("%1 / %2, %3 0x%4 x%5 step %6")
        .arg(project, chip, area == EEPROM_AREA ? QStringLiteral("EEPROM") : QStringLiteral("program"))
        .arg(addr, 0, 16)
        .arg(len)
        .arg(step);
}

namespace serial_series {

QString productKey(const QString& project_name)
{
    return project_name.trimmed().toCaseFolded();
}

bool fromProject(const ProjectImage& project, SeriesKey* key, quint64* value)
{
    if (!project.roll_en || project.roll_step <= 0 || project.roll_data.isEmpty())
        return false;
    const int w = unitWidth(project);
    const int bits = 8 * w * project.roll_data.size();
    // Four units of 2 bytes just fit; a fifth would make 80 bits. Neither output has been touched
    // yet.
    if (bits > 64)
        return false;
    quint64 v = 0;
    const quint64 unit_max = w >= 8 ? ~quint64(0) : (quint64(1) << (8 * w)) - 1;
    for (const quint64 unit : project.roll_data)
        v = (w >= 8 ? 0 : (v << (8 * w))) | (unit & unit_max);
    key->project = project.project_name;
    key->chip = project.chip_ctrl.getName();
    key->area = project.roll_area;
    key->addr = project.roll_addr;
    key->len = project.roll_len;
    key->step = project.roll_step;
    key->unit_bytes = w;
    key->bits = bits;
    key->big_endian = project.chip_ctrl.getEndian() == QLatin1String("big");
    *value = v;
    return true;
}

void setProjectSerial(ProjectImage& project, quint64 value)
{
    const int w = unitWidth(project);
    const quint64 unit_max = w >= 8 ? ~quint64(0) : (quint64(1) << (8 * w)) - 1;
    // Starts with the last unit because it holds the lowest bits. Bits beyond the existing units
    // are dropped.
    for (int i = project.roll_data.size() - 1; i >= 0; --i) {
        project.roll_data[i] = value & unit_max;
        value = w >= 8 ? 0 : (value >> (8 * w));
    }
}

QString storeText(quint64 value)
{
    return QStringLiteral("%1").arg(value, 16, 16, QLatin1Char('0')).toUpper();
}

bool fromStoreText(const QString& text, quint64* value)
{
    // storeText always writes 16 digits, so any other length, such as the ledger's "END", is no
    // number.
    if (text.size() != 16)
        return false;
    bool ok = false;
    const quint64 v = text.toULongLong(&ok, 16);
    if (ok)
        *value = v;
    return ok;
}

QString serialText(const QString& form, const QString& rolling_code)
{
    return form.isEmpty() ? rolling_code : form;
}

} // namespace serial_series
