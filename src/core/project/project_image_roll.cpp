// Rolling code, offline limits, reset time, option byte and the whole-project check.
#include "project/project_image.h"

#include "fun/function.h"
#include "language/language_control.h"

#include <algorithm>
#include <cmath>

namespace {

bool isBigEndian(const QString& byteorder)
{
    return byteorder == QLatin1String("big");
}

// Writes `value` as `width` bytes (1..8) in the byte order; false when it does not fit.
bool unitToBytes(quint64 value, int width, bool big, QByteArray& out)
{
    // The width test keeps the shift below 64 bits, since shifting a quint64 by 64 is undefined.
    // With width 1, 0x123 >> 8 leaves 1 and is refused. With width 0 only the value zero passes,
    // and it appends nothing.
    if (width < 8 && (value >> (8 * width)) != 0)
        return false;
    for (int i = 0; i < width; ++i) {
        // The value 0x1234 at width 2 takes shifts 8 then 0 in big order, giving 12 34, and shifts
        // 0 then 8 in little order, giving 34 12.
        const int shift = big ? 8 * (width - 1 - i) : 8 * i;
        out.append(char((value >> shift) & 0xFF));
    }
    return true;
}

quint64 bytesToUnit(const char* p, int n, bool big)
{
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        // Bytes are taken most significant first, so little order reads from the end: 34 12 gives
        // 0x12, then 0x1234. n may be smaller than the unit width, and the missing high bytes then
        // count as zero.
        const quint8 b = quint8(big ? p[i] : p[n - 1 - i]);
        v = (v << 8) | b;
    }
    return v;
}

} // namespace

// An EEPROM word of 0 can be reported as 1, so that callers which divide by the width or format
// with it get a usable number. Callers that must see the raw 0 pass false.
int ProjectImage::rollUnitWidth(int area, bool eeprom_zero_as_one) const
{
    if (area == EEPROM_AREA) {
        const int w = chip_ctrl.getEepromWord();
        return (w == 0 && eeprom_zero_as_one) ? 1 : w;
    }
    return chip_ctrl.getMemWord();
}

qint64 ProjectImage::rollAreaStart() const
{
    return roll_area == EEPROM_AREA ? chip_ctrl.getEepromAddr() : chip_ctrl.getMemAddr();
}

// The tail ID is taken off the program area, so the range checks in setRollAddr and setRollDataLen
// keep the rolling code out of those last units. The EEPROM area counts in full.
qint64 ProjectImage::rollAreaSize() const
{
    return roll_area == EEPROM_AREA ? chip_ctrl.getEepromSize()
                                    : qint64(chip_ctrl.getMemSize()) - chip_ctrl.getTailIdSize();
}

QList<int> ProjectImage::getChipMemAreaList() const
{
    QList<int> areas;
    if (chip_ctrl.getMemSize() - chip_ctrl.getTailIdSize() > 0)
        areas.append(PROGRAM_AREA);
    if (chip_ctrl.getEepromSize() > 0)
        areas.append(EEPROM_AREA);
    return areas;
}

// Regroups units through their byte sequence, so the bytes keep their order while the unit width
// changes. In big order, {0x1234, 0x5678} from width 2 to 1 gives 12, 34, 56, 78. Equal widths
// return the list as it is, without checking that each unit fits.
ListDataResult ProjectImage::changeListData(const QVector<quint64>& list, int width, int new_width,
                                            const QString& byteorder)
{
    ListDataResult r;
    if (width < 1 || width > 4 || new_width < 1 || new_width > 4)
        return r;
    if (width == new_width) {
        r.ok = true;
        r.list = list;
        return r;
    }
    const bool big = isBigEndian(byteorder);
    QByteArray bytes;
    for (const quint64 unit : list) {
        if (!unitToBytes(unit, width, big, bytes))
            return r;
    }
    for (int pos = 0; pos < bytes.size(); pos += new_width) {
        // The last group may be short and is not padded: five little-order bytes 01 02 03 04 05 at
        // new width 4 give 0x04030201 and then 0x05.
        const int n = qMin(new_width, bytes.size() - pos);
        r.list.append(bytesToUnit(bytes.constData() + pos, n, big));
    }
    r.ok = true;
    return r;
}

// Switching areas regroups the present code to the new unit width instead of discarding it, then
// sets the length, address and area. Choosing the current area again changes nothing, so an
// address set by the user survives.
bool ProjectImage::setRollArea(int area)
{
    if (area != PROGRAM_AREA && area != EEPROM_AREA)
        return false;
    if (area == roll_area)
        return true;
    const QString order = chip_ctrl.getEndian();
    const int pg_width = chip_ctrl.getMemWord();
    if (area == PROGRAM_AREA) {
        const ListDataResult conv = changeListData(roll_data, rollUnitWidth(EEPROM_AREA), pg_width, order);
        // How many program units the byte maximum holds; qMax avoids a division by zero. This
        // length also fixes the default address below, even when the converted code is shorter.
        const qint64 full_len = ROLL_DATA_MAX_BYTE / qMax(pg_width, 1);
        if (conv.ok) {
            roll_data = conv.list;
            roll_len = conv.list.size();
        } else {
            // When the old units cannot be regrouped, the code becomes a full-length run of zeros,
            // with roll_len and the list size kept equal.
            roll_len = full_len;
            roll_data = QVector<quint64>(int(roll_len), 0);
        }
        roll_addr = qint64(chip_ctrl.getMemSize()) - chip_ctrl.getTailIdSize() - full_len;
        roll_area = PROGRAM_AREA;
        return true;
    }
    const int ee_width = chip_ctrl.getEepromWord();
    // A chip with no EEPROM word is refused before any field is changed, so the program area
    // setting stays intact.
    if (ee_width == 0)
        return false;
    const ListDataResult conv = changeListData(roll_data, pg_width, ee_width, order);
    if (conv.ok) {
        roll_data = conv.list;
        roll_len = conv.list.size();
    }
    roll_addr = chip_ctrl.getEepromAddr();
    roll_area = EEPROM_AREA;
    return true;
}

// The whole code must lie inside the current area, not just its first unit. The start of the
// EEPROM is accepted even when the code is longer than the area. A refused address leaves
// roll_addr alone and yields a suggestion.
ValueCheck ProjectImage::setRollAddr(qint64 addr)
{
    ValueCheck r;
    const qint64 start = rollAreaStart();
    const qint64 end = start + rollAreaSize();
    const bool inside = addr >= start && addr < end && addr + roll_len <= end;
    if (inside || (roll_area == EEPROM_AREA && addr == start)) {
        roll_addr = addr;
        r.ok = true;
        return r;
    }
    // Past the end, the suggestion is the last address where the code still fits: an end of 0x1000
    // and a length of 4 give 0xFFC.
    r.suggestion = addr < start ? start : end - roll_len;
    return r;
}

// The limit is the room between roll_addr and the end of the area, so the address matters: with
// roll_addr 0xFFC and an end of 0x1000, a count of 8 is refused and 4 is suggested. Length and
// list change together, and only on success.
ValueCheck ProjectImage::setRollDataLen(qint64 count)
{
    ValueCheck r;
    if (count <= 0) {
        r.suggestion = 1;
        return r;
    }
    const qint64 end = rollAreaStart() + rollAreaSize();
    if (roll_addr + count > end) {
        r.suggestion = end - roll_addr;
        return r;
    }
    roll_len = count;
    roll_data.resize(int(count));  // cuts or appends zero units at the least significant end
    r.ok = true;
    return r;
}

QString ProjectImage::getRollDataStr() const
{
    // Two digits per byte with leading zeros keep every group the same length: at width 2 the unit
    // 0x1A prints as 001A.
    const int digits = 2 * qMax(rollUnitWidth(roll_area), 1);
    QStringList parts;
    for (const quint64 unit : roll_data)
        parts.append(QStringLiteral("%1").arg(unit, digits, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(' '));
}

int ProjectImage::getRollMaxLen() const
{
    const int w = rollUnitWidth(roll_area);
    return w > 0 ? ROLL_DATA_MAX_BYTE / w : 0;
}

QByteArray ProjectImage::getRollDataListValue() const
{
    // The raw EEPROM width is wanted here. At width 0 the result is empty either way: zero units
    // append nothing and any other unit makes unitToBytes fail.
    const int width = rollUnitWidth(roll_area, false);
    if (width < 0 || width > 8)
        return QByteArray();
    const bool big = isBigEndian(chip_ctrl.getEndian());
    QByteArray out;
    for (const quint64 unit : roll_data) {
        if (!unitToBytes(unit, width, big, out))
            return QByteArray();
    }
    return out;
}

// Entered text never changes roll_len; the values are padded or cut to that length. The units are
// stored even when ok is false, and the returned text tells the caller what was understood.
RollTextResult ProjectImage::setRollCodeDatas(const QString& text)
{
    const Function fun;
    const int width = qMax(rollUnitWidth(roll_area), 1);
    // Text far beyond what a rolling code holds is cut before it is read, so a damaged setting
    // costs no more than a typed one.
    const bool cut = text.size() > ROLL_TEXT_MAX_CHARS;
    const HexDatas hex = fun.checkGetHexDatas(cut ? text.left(ROLL_TEXT_MAX_CHARS) : text, width,
                                              QStringLiteral("big"));
    RollTextResult r;
    const qint64 n = hex.values.size();
    // Too few values: with roll_len 4 and two values read, two zero units are added at the end.
    // The returned text holds just the values read, not the padding.
    if (n < roll_len) {
        roll_data = hex.values;
        roll_data.resize(int(roll_len));
        r.ok = false;
        r.text = hex.text;
    } else if (n > roll_len) {
        roll_data = hex.values.mid(0, int(roll_len));
        // The regrouped text holds one group per value and reads back as itself, so its first
        // roll_len groups are the longest part of it that reads back as the units kept.
        r.ok = false;
        r.text = hex.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).mid(0, int(roll_len)).join(QLatin1Char(' '));
    } else {
        roll_data = hex.values;
        r.ok = hex.ok && !cut;
        r.text = hex.text;
    }
    return r;
}

// A step outside the limits leaves roll_step unchanged and suggests the nearer limit.
ValueCheck ProjectImage::setRollStep(qint64 step)
{
    ValueCheck r;
    if (step < ROLL_STEP_MIN) {
        r.suggestion = ROLL_STEP_MIN;
    } else if (step > ROLL_STEP_MAX) {
        r.suggestion = ROLL_STEP_MAX;
    } else {
        roll_step = step;
        r.ok = true;
    }
    return r;
}

// Adds the step to the code as one long number whose last unit is the least significant, carrying
// towards the front. At width 1, {0x00, 0xFF} plus 1 becomes {0x01, 0x00}.
void ProjectImage::setRollCodeDataAdd()
{
    if (roll_step <= 0 || roll_data.isEmpty())
        return;
    const int w = qBound(1, rollUnitWidth(roll_area), 8);
    // Width 8 needs its own case because a shift by 64 bits is undefined.
    const quint64 max = w >= 8 ? ~quint64(0) : (quint64(1) << (8 * w)) - 1;
    quint64 amount = quint64(roll_step);
    for (int i = roll_data.size() - 1; i >= 0; --i) {
        const quint64 unit = roll_data[i] & max;
        const quint64 sum = unit + amount;
        const bool carry = sum < unit || sum > max;  // the first catches a 64-bit wrap
        roll_data[i] = sum & max;
        if (!carry)
            break;
        amount = 1;  // a carry out of the first unit is dropped: the value wraps to zero
    }
}

// Returns true when there is no overlap. A rolling code in the EEPROM cannot collide with the
// program, and neither can a missing program. With roll_addr 0x100, a program at 0x80 of size 0x80
// ends exactly at 0x100 and passes; size 0x81 fails. Equal start addresses count as an overlap.
bool ProjectImage::checkRollDataAndProgramOverlap() const
{
    if (roll_area == EEPROM_AREA || !program_file.isDataExist())
        return true;
    const qint64 p = program_file.pg_addr;
    const qint64 n = getProgramSize();
    if (p < roll_addr && p + n <= roll_addr)
        return true;
    if (p > roll_addr && p >= roll_addr + roll_len)
        return true;
    return false;
}

// ---- offline limits ----

bool ProjectImage::setOfflineTimes(qint64 count)
{
    if (count < 0 || count > OFFLINE_MAX_TIMES)
        return false;
    offline_times = count;
    return true;
}

TextCheck ProjectImage::setOfflinePassword(const QString& text)
{
    TextCheck r;
    // Empty text removes the stored password, whereas a refused text leaves it as it was.
    if (text.isEmpty()) {
        offline_password.clear();
        return r;
    }
    // The password travels as one byte per character: only ASCII characters are taken.
    QString ascii;
    for (const QChar c : text) {
        if (c.unicode() > 0 && c.unicode() < 0x80)
            ascii.append(c);
    }
    // A difference in size shows that a character was dropped, a NUL included. The suggestion is
    // what remains, cut to the maximum length; none is made when no ASCII character is left.
    if (ascii.size() != text.size() || text.size() > PASSWORD_MAX_LEN) {
        if (!ascii.isEmpty())
            r.suggestion = ascii.left(PASSWORD_MAX_LEN);
        return r;
    }
    offline_password = text;
    r.ok = true;
    return r;
}

bool ProjectImage::setOfflinePasswordBytes(const QByteArray& bytes)
{
    // The first zero byte ends the password, which undoes the padding added by
    // getOfflinePasswordBytes. Latin-1 turns bytes from 0x80 up into non-ASCII characters, so
    // setOfflinePassword refuses them.
    const int zero = bytes.indexOf('\0');
    const QByteArray chars = zero < 0 ? bytes : bytes.left(zero);
    return setOfflinePassword(QString::fromLatin1(chars)).ok;
}

QByteArray ProjectImage::getOfflinePasswordBytes() const
{
    if (offline_password.isEmpty())
        return QByteArray();
    // ASCII text gives one UTF-8 byte per character. The cut to PASSWORD_MAX_LEN keeps the padding
    // count below from going negative.
    QByteArray b = offline_password.toUtf8().left(PASSWORD_MAX_LEN);
    b.append(QByteArray(PASSWORD_MAX_LEN - b.size(), '\0'));
    return b;
}

// ---- reset time ----

bool ProjectImage::setRstTimeSelEn(const QVariant& value)
{
    // The type is checked first because QVariant would otherwise convert: the number 1 or the text
    // "true" is refused here.
    if (value.userType() != QMetaType::Bool)
        return false;
    rst_time_sel_en = value.toBool();
    return true;
}

bool ProjectImage::setRstTimeSel(const QVariant& value)
{
    // Stays -1 for types not listed below, such as strings and booleans, so the range check at the
    // end refuses them.
    qint64 index = -1;
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        index = value.toLongLong();
        break;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Only whole numbers pass: 3.0 is taken, 3.5 is not. The range is tested before the cast,
        // because casting a double that does not fit an integer is undefined.
        if (std::isfinite(d) && d == std::floor(d) && d >= 0 && d <= RST_TIME_SEL_NUM)
            index = qint64(d);
        break;
    }
    default:
        break;
    }
    if (index < 0 || index > RST_TIME_SEL_NUM)
        return false;
    rst_time_sel = int(index);
    return true;
}

QString ProjectImage::rstTimeSelText(int index)
{
    static const char* const texts[] = {"16 ms", "200 us", "1 ms", "8 ms", "32 ms", "64 ms", "128 ms", "256 ms"};
    // RST_TIME_SEL_NUM is the last valid index, not a count, so the table must hold one entry more
    // than its value.
    if (index < 0 || index > RST_TIME_SEL_NUM)
        return QString();
    return QString::fromLatin1(texts[index]);
}

// ---- option byte and whole-project check ----

quint8 ProjectImage::getOption(bool only_chip) const
{
    // Bits 0 to 2 are flags and the high four bits hold the version. With reset_chip and roll_en
    // set, encode_sel 0 and chip_version 2, the result is 0x25, or 0x21 with only_chip.
    quint8 option = 0;
    if (reset_chip)
        option |= 0x01;
    if (encode_sel > 0)
        option |= 0x02;
    if (roll_en && !only_chip)
        option |= 0x04;
    option |= quint8((chip_version & 0x0F) << 4);
    return option;
}

// The first failing check decides the code. Reloading comes before the rest, so has_program is
// read after it. In chip-only mode a rolling code alone is enough to download; other modes need a
// program, and a password when offline_en is set.
int ProjectImage::checkProjectImage()
{
    if (program_file.isLoadFile() && !reloadProgram())
        return CHECK_PG_FILE_ERR;
    const bool has_program = program_file.isDataExist();
    if (dld_mode == DLD_CHIP_ONLY) {
        if (!has_program && !roll_en)
            return CHECK_NO_SEL_ITEM;
    } else {
        if (!has_program)
            return CHECK_NO_PG_FILE;
        if (offline_en && offline_password.isEmpty())
            return CHECK_OFFK_EMPTY;
    }
    if (roll_en && !checkRollDataAndProgramOverlap())
        return CHECK_ROLL_PG_OVERLAP;
    return CHECK_OK;
}

QString ProjectImage::checkProjectImageText(int code, const LanguageControl& language) const
{
    const ProjectCheckMessage message = checkProjectImageMessage(code);
    if (code != CHECK_ROLL_PG_OVERLAP)
        return language.getStr(message.key);
    // Word addresses of program memory, first and last of each range.
    auto hex = [](qint64 value) { return QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0')); };
    auto range = [&hex](qint64 first, qint64 count) {
        return QStringLiteral("0x%1-0x%2").arg(hex(first), hex(first + std::max<qint64>(count, 1) - 1));
    };
    return language.getStr("ROLL_PG_OVERLAP_AT")
        .arg(range(program_file.pg_addr, getProgramSize()), range(roll_addr, roll_len));
}

ProjectCheckMessage ProjectImage::checkProjectImageMessage(int code)
{
    switch (code) {
    case CHECK_PG_FILE_ERR:
        return {"PG_FILE_ERR", "Program file loading failure, program file error or non-existent!"};
    case CHECK_NO_SEL_ITEM:
        return {"NO_SEL_ITEM", "Download option not selected!"};
    case CHECK_NO_PG_FILE:
        return {"NO_PG_FILE", "No program file is loaded, please load the program file first!"};
    case CHECK_OFFK_EMPTY:
        return {"OFFK_EMPTY", "The offline password is empty: enter it on the tab \"Setting offline download\", or untick \"Offline download\"."};
    case CHECK_ROLL_PG_OVERLAP:
        return {"ROLL_PG_OVERLAP", "The roll code overlaps the program area"};
    default:
        return {};
    }
}
