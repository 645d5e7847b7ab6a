// Project configuration file (binary, trailing checksum) and the restore from the settings store.
#include "project/project_image.h"

#include "chip/chip_type.h"
#include "fun/atomic_file.h"
#include "fun/regular_file.h"
#include "settings/face_config.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>

#include <cmath>

namespace {

// Low byte first, the order that readU32 expects.
void appendU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 readU32(const char* p)
{
    // The casts to quint8 stop a byte of 0x80 or more from being sign-extended where char is
    // signed, which would set the higher bits of the result.
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
        | (quint32(quint8(p[3])) << 24);
}

// A pipe or device named as the file is refused without being read.
bool readWholeFile(const QString& path, QByteArray* out, QString* error = nullptr)
{
    return readRegularFile(path, ProjectImage::CONFIG_FILE_MAX, out, error);
}

// Reads the fields of a byte string in order. A file may end after any whole field: the fields
// after it are absent and keep their initial values. A file that ends inside a field has lost
// part of it (or one field's bytes would be read as another's) and fails, as do bytes left after
// the last field.
class FieldReader {
public:
    explicit FieldReader(const QByteArray& content) : m_data(content) {}

    // The next field of `n` bytes, or none when the file ended before it. `error` is set when
    // the file ends inside it.
    std::optional<QByteArray> bytes(qint64 n, const char* field)
    {
        // No bytes left is a clean end and sets no error; 1 to 3 bytes left for a 4-byte field is
        // a cut field and does. The first error is kept.
        const qint64 left = qint64(m_data.size()) - m_pos;
        if (m_ended || n < 0 || left < n) {
            if (!m_ended && left > 0 && error.isEmpty())
                error = QStringLiteral("%1: the file ends inside this field").arg(QLatin1String(field));
            // The end is final: if 3 bytes are left and a 4-byte field fails, a later 1-byte field
            // must not be read from those 3 bytes.
            m_ended = true;
            return std::nullopt;
        }
        const QByteArray b = m_data.mid(int(m_pos), int(n));
        m_pos += n;
        return b;
    }
    std::optional<quint32> u32(const char* field)
    {
        const auto b = bytes(4, field);
        return b ? std::optional<quint32>(readU32(b->constData())) : std::nullopt;
    }
    std::optional<quint8> u8(const char* field)
    {
        const auto b = bytes(1, field);
        return b ? std::optional<quint8>(quint8(b->at(0))) : std::nullopt;
    }
    // Bytes left after the last field.
    qint64 left() const { return qint64(m_data.size()) - m_pos; }

    // Empty while the fields read so far were whole or cleanly absent. parseConfigContent must
    // test it, because an absent field alone does not tell a short file from a damaged one.
    QString error;

private:
    // A reference, not a copy: the byte array given to the constructor must outlive the reader.
    const QByteArray& m_data;
    qint64 m_pos = 0;
    bool m_ended = false;
};

QString outOfRange(const char* field, qint64 value, qint64 lo, qint64 hi)
{
    return QStringLiteral("%1: %2 is out of range (%3 to %4)").arg(QLatin1String(field)).arg(value).arg(lo).arg(hi);
}

// An integer setting: a JSON number with a whole value (a boolean counts 0 or 1).
std::optional<qint64> settingInt(const FaceConfig& cfg, const QString& key)
{
    const QJsonValue v = cfg.getJsonValue(key);
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Below 9.0e15 a double still holds each whole number exactly and the cast to qint64
        // cannot overflow. A value such as 2.5 is refused rather than rounded.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return qint64(d);
    }
    return std::nullopt;
}

} // namespace

quint32 ProjectImage::calcConfigCrc(const QByteArray& content)
{
    quint32 sum = 0;
    const auto* p = reinterpret_cast<const quint8*>(content.constData());
    // The sum wraps modulo 2^32. The bytes 01 02 add up to 3, and 3 XOR 0x58565254 gives the
    // checksum 0x58565257.
    for (int i = 0; i < content.size(); ++i)
        sum += p[i];
    return sum ^ PROJECT_CONFIG_CRC_CODE;
}

// The fields have no tags, so their order and widths here must match what parseConfigContent
// reads; a change to one needs the same change in the other. A project without a chip name or word
// width is refused, and `out` is then left untouched.
bool ProjectImage::toConfigBytes(QByteArray* out) const
{
    const QByteArray chip_name = chip_ctrl.getName().toUtf8();
    if (chip_name.isEmpty())
        return false;
    const int width = chip_ctrl.getMemWord();
    if (width <= 0)
        return false;
    QByteArray b;
    appendU32(b, quint32(chip_name.size()));
    b.append(chip_name);
    b.append(getProjectNameBytes());
    appendU32(b, quint32(dld_mode));
    // Bit 0 is the reset switch, bits 4 to 7 the read protection and bits 8 to 11 the chip
    // version. With the switch on and the other two at 1, the value is 0x111.
    const quint32 flags = (reset_chip ? 1u : 0u) | ((quint32(encode_sel) & 0x0F) << 4)
        | ((quint32(chip_version) & 0x0F) << 8);
    appendU32(b, flags);
    appendU32(b, program_file.pg_addr);
    // A program that ends in part of a word is stored padded to a whole word with zero bytes.
    QByteArray program = program_file.getEncodeDatas();
    // Rounds up to whole words: 5 bytes at 2 bytes a word give (5 + 1) / 2 = 3 words, so one zero
    // byte is added below.
    const quint32 words = (quint32(program.size()) + quint32(width) - 1) / quint32(width);
    if (quint32(program.size()) < words * quint32(width)) {
        // Padding starts again from the plain bytes because the zeros must go through the
        // scrambler too; added to the scrambled bytes, they would not unscramble to zero.
        QByteArray padded = program_file.pg_data;
        padded.append(QByteArray(int(words * quint32(width)) - padded.size(), '\0'));
        program = ProgramFile::encodeDatas(padded, PROJECT_CONFIG_ENCODE_KEY);
    }
    // The size is stored in words, so a reader needs the chip's word width, and thus the chip
    // name, before it can find the end of the program.
    appendU32(b, words);
    b.append(program);
    appendU32(b, roll_en ? 1 : 0);
    appendU32(b, quint32(roll_area));
    appendU32(b, quint32(roll_addr));
    appendU32(b, quint32(roll_len));
    appendU32(b, quint32(roll_step));
    // No byte count precedes the value: the parser derives it from the area's unit width and the
    // length written above.
    b.append(getRollDataListValue());
    appendU32(b, offline_en ? 1 : 0);
    appendU32(b, quint32(offline_times));
    QByteArray password = getOfflinePasswordBytes();
    // The parser reads the password as one field of fixed width, so a shorter one is filled up
    // with zeros.
    password.append(QByteArray(PASSWORD_MAX_LEN - password.size(), '\0'));
    b.append(password);
    b.append(char(rst_time_sel_en ? 1 : 0));
    b.append(char(rst_time_sel));
    *out = b;
    return true;
}

bool ProjectImage::saveToConfigFile(const QString& path, QString* error) const
{
    QByteArray content;
    if (!toConfigBytes(&content)) {
        if (error)
            *error = QStringLiteral("the project cannot be stored in a configuration file");
        return false;
    }
    // The checksum is computed before the append, so it covers the content without itself.
    appendU32(content, calcConfigCrc(content));
    // The offline password is kept in the file as it is: nobody else may read it.
    const FileAccess access = isOfflinePasswordSet() ? FileAccess::OwnerOnly : FileAccess::Default;
    return writeFileAtomically(path, content, error, access);
}

// The file must not have a checksum yet: one that is already there would be counted as content and
// a second one added after it.
bool ProjectImage::saveConfigCrc(const QString& path)
{
    QByteArray content;
    if (!readWholeFile(path, &content))
        return false;
    appendU32(content, calcConfigCrc(content));
    return writeFileAtomically(path, content);
}

bool ProjectImage::checkConfigCrcBytes(const QByteArray& file)
{
    // A file needs at least one content byte before its 4-byte checksum; this also keeps the size
    // below from going negative.
    if (file.size() <= 4)
        return false;
    // fromRawData makes no copy, so `content` is valid only as long as `file` is.
    const QByteArray content = QByteArray::fromRawData(file.constData(), file.size() - 4);
    return readU32(file.constData() + file.size() - 4) == calcConfigCrc(content);
}

bool ProjectImage::checkConfigCrc(const QString& path)
{
    QByteArray file;
    return readWholeFile(path, &file) && checkConfigCrcBytes(file);
}

bool ProjectImage::checkAndLoadFromConfigFile(const QString& path, const ChipType& chips, QString* error)
{
    QByteArray file;
    QString why;
    if (!readWholeFile(path, &file, &why)) {
        // Even a failed load leaves a project without a chip bound to the first catalogue row; a
        // chip that is already set is kept.
        if (!chip)
            setChip(chips.getIndexChip(0));
        if (error)
            *error = why;
        return false;
    }
    return checkAndLoadFromConfigBytes(file, chips, error);
}

bool ProjectImage::checkAndLoadFromConfigBytes(const QByteArray& file, const ChipType& chips, QString* error)
{
    QString why;
    // The checksum is tested before any field is parsed. That test also guarantees more than 4
    // bytes, which the cut in the next branch relies on.
    if (!checkConfigCrcBytes(file))
        why = QStringLiteral("checksum: the file is not a project configuration file, or it was changed");
    else if (parseConfigContent(file.left(file.size() - 4), chips, &why))
        return true;
    // Parsing works on a separate project, so after a failure this fallback chip is the only
    // change to the current one.
    if (!chip)
        setChip(chips.getIndexChip(0));
    if (error)
        *error = why;
    return false;
}

bool ProjectImage::parseConfigContent(const QByteArray& content, const ChipType& chips, QString* error)
{
    // Every value goes through the rules the editing panels apply; the first one refused fails
    // the load with the name of its field. Once the file has ended, every later field is absent;
    // a file that ends inside a field fails (FieldReader::error).
    ProjectImage pj;
    // `rd` refers to `content`, and its reads must follow the order in which toConfigBytes writes.
    // The chip comes first because the word width, memory limits and byte order used below all
    // depend on it.
    FieldReader rd(content);
    // `error` is written without a null test, so the caller must pass a string, as
    // checkAndLoadFromConfigBytes does even when its own caller gave none.
    auto fail = [&](const QString& why) {
        *error = why;
        return false;
    };
    const auto name_len = rd.u32("chip name length");
    // The length is widened to 64 bits, so a huge value stays positive and fails as a cut field.
    // If the length itself is absent, the reader has already ended and the name is absent too.
    const auto chip_name = rd.bytes(name_len ? qint64(*name_len) : 0, "chip name");
    if (name_len && chip_name) {
        const QString name = QString::fromUtf8(*chip_name);
        const std::optional<ChipRow> row = chips.getNameOfChip(name);
        if (!row)
            return fail(QStringLiteral("chip name: \"%1\" is not in the chip catalogue").arg(name));
        pj.setChip(row);
        pj.chip_version = ChipType::getChipVersion(row);
    }
    const auto pj_name = rd.bytes(PROJECT_NAME_MAX_LEN, "project name");
    if (pj_name && !pj.setProjectBytesName(*pj_name))
        return fail(QStringLiteral("project name: not a valid project name"));
    const auto mode = rd.u32("download mode");
    if (mode) {
        // Compared as unsigned before the cast to int, so a value such as 0xFFFFFFFF cannot slip
        // through as -1.
        if (*mode > quint32(DLD_CHIP_ONLY))
            return fail(outOfRange("download mode", *mode, DLD_VEXA_CHIP, DLD_CHIP_ONLY));
        pj.dld_mode = int(*mode);
    }
    const auto flags = rd.u32("flags");
    if (flags) {
        pj.reset_chip = (*flags & 0x0F) != 0;
        const int encode = int((*flags >> 4) & 0x0F);
        if (encode != UN_ENCODE_MEM && encode != ENCODE_MEM)
            return fail(outOfRange("flags, read protection", encode, UN_ENCODE_MEM, ENCODE_MEM));
        pj.encode_sel = encode;
        const int version = int((*flags >> 8) & 0x0F);
        if (version != CHIP_3050 && version != CHIP_3051)
            return fail(outOfRange("flags, chip version", version, CHIP_3050, CHIP_3051));
        // The version in the file replaces the one derived from the catalogue row. It must be set
        // before checkProgramAllow runs, which reserves the tail ID words only for CHIP_3050.
        pj.chip_version = version;
    }
    const auto pg_addr = rd.u32("base address");
    const auto pg_words = rd.u32("program size");
    quint64 pg_bytes = 0;
    if (pg_words) {
        // Multiplied in 64 bits: 0x80000001 words of 2 bytes would wrap to 2 bytes in 32 bits and
        // pass the limit. The limit also makes the later cast to quint32 lossless.
        pg_bytes = quint64(*pg_words) * quint64(qMax(pj.chip_ctrl.getMemWord(), 0));
        if (*pg_words == 0 || pg_bytes > quint64(PROGRAM_MAX_BYTES))
            return fail(QStringLiteral("program size: %1 words is not a program").arg(*pg_words));
    }
    const auto pg_data = rd.bytes(qint64(pg_bytes), "program data");
    if (pg_data) {
        // The size must be set before the address: setProgramAddr and checkProgramAllow both
        // measure the program by pg_size.
        pj.program_file.pg_size = quint32(pg_bytes);
        pj.program_file.setDatasDecode(*pg_data);
        if (!pj.setProgramAddr(pg_addr ? qint64(*pg_addr) : 0).ok)
            return fail(QStringLiteral("base address: 0x%1 is outside the chip's program memory")
                            .arg(QString::number(pg_addr ? *pg_addr : 0u, 16).toUpper()));
        // Still needed after the address was accepted: a 3000-word program at the start of a
        // 2048-word memory passes setProgramAddr and is refused only here.
        if (!pj.checkProgramAllow().ok)
            return fail(QStringLiteral("program size: %1 words at base address 0x%2 do not fit the chip's "
                                       "program memory")
                            .arg(*pg_words)
                            .arg(QString::number(pg_addr ? *pg_addr : 0u, 16).toUpper()));
    } else if (pg_addr) {
        // With no program data there is nothing to place, so the address is taken without a check.
        pj.program_file.pg_addr = *pg_addr;
    }
    const auto roll_en = rd.u32("rolling enabled");
    if (roll_en)
        pj.roll_en = *roll_en != 0;
    const auto roll_area = rd.u32("rolling area");
    if (roll_area) {
        if (*roll_area > quint32(EEPROM_AREA))
            return fail(outOfRange("rolling area", *roll_area, PROGRAM_AREA, EEPROM_AREA));
        pj.roll_area = int(*roll_area);
    }
    const auto roll_addr = rd.u32("rolling address");
    // Stored unchecked for now; address and length are tested against the area further down, and
    // only when the rolling code is enabled.
    if (roll_addr)
        pj.roll_addr = *roll_addr;
    const auto roll_len = rd.u32("rolling length");
    if (roll_len) {
        // Zero is refused even when the rolling code is off.
        if (*roll_len == 0)
            return fail(QStringLiteral("rolling length: 0 units"));
        pj.roll_len = *roll_len;
    }
    const auto roll_step = rd.u32("rolling step");
    if (roll_step && !pj.setRollStep(*roll_step).ok)
        return fail(outOfRange("rolling step", *roll_step, ROLL_STEP_MIN, ROLL_STEP_MAX));
    {
        // The rolling value must be there in full.
        if (!rd.error.isEmpty())
            return fail(rd.error);
        // Passing false keeps an EEPROM width of 0 as 0, so a chip without EEPROM is refused here
        // instead of being read in 1-byte units.
        const int width = pj.rollUnitWidth(pj.roll_area, false);
        if (width <= 0)
            return fail(pj.chip ? QStringLiteral("rolling area: the chip has no EEPROM")
                                : QStringLiteral("chip name: the file ends before it"));
        // The product is 64 bits wide, and the reader refuses more bytes than the file has left,
        // so a huge length fails before any memory is reserved for it.
        const qint64 n = qint64(width) * pj.roll_len;
        const auto bytes = rd.bytes(n, "rolling value");
        // Unlike the fields before it, this one is required: a file that ends cleanly anywhere
        // before the rolling value fails.
        if (!bytes)
            return fail(rd.error.isEmpty() ? QStringLiteral("rolling value: the file ends before it") : rd.error);
        QVector<quint64> units;
        units.reserve(bytes->size());
        for (const char c : *bytes)
            units.append(quint8(c));
        // The bytes go in as 1-byte units and are joined into units of the area's width in the
        // chip's byte order: 6 bytes at width 2 become 3 units, which must equal the stored
        // length.
        const ListDataResult conv = changeListData(units, 1, width, pj.chip_ctrl.getEndian());
        if (!conv.ok || conv.list.size() != pj.roll_len)
            return fail(QStringLiteral("rolling value: cannot be read in units of %1 bytes").arg(width));
        pj.roll_data = conv.list;
    }
    if (pj.roll_en) {
        // A rolling code in use must lie inside its area and fit what a chip receives.
        if (pj.roll_len > pj.getRollMaxLen())
            return fail(outOfRange("rolling length", pj.roll_len, 1, pj.getRollMaxLen()));
        // The setters serve as the range test: they are given the values already stored, and only
        // their `ok` matters.
        if (!pj.setRollAddr(pj.roll_addr).ok || !pj.setRollDataLen(pj.roll_len).ok)
            return fail(QStringLiteral("rolling address: %1 units at %2 lie outside the %3")
                            .arg(pj.roll_len)
                            .arg(pj.roll_addr)
                            .arg(pj.roll_area == EEPROM_AREA ? QStringLiteral("EEPROM")
                                                             : QStringLiteral("program memory")));
    }
    const auto offline_en = rd.u32("offline enabled");
    if (offline_en)
        pj.offline_en = *offline_en != 0;
    const auto offline_times = rd.u32("offline count");
    if (offline_times && !pj.setOfflineTimes(*offline_times))
        return fail(outOfRange("offline count", *offline_times, 0, OFFLINE_MAX_TIMES));
    const auto password = rd.bytes(PASSWORD_MAX_LEN, "offline password");
    // Tested before the password rule, so a password cut off by the end of the file is reported as
    // that and not as an invalid password.
    if (!rd.error.isEmpty())
        return fail(rd.error);
    // The password is taken over only when the offline limit is on; otherwise its bytes are read
    // past and offline_password stays empty. With the limit on, an absent password fails the load.
    if (pj.offline_en && (!password || !pj.setOfflinePasswordBytes(*password)))
        return fail(QStringLiteral("offline password: the offline limit is on, but the password is not 1 to %1 "
                                   "ASCII characters")
                        .arg(PASSWORD_MAX_LEN));
    const auto rst_en = rd.u8("reset time enabled");
    if (rst_en)
        pj.rst_time_sel_en = *rst_en != 0;
    const auto rst_sel = rd.u8("reset time index");
    if (rst_sel && !pj.setRstTimeSel(int(*rst_sel)))
        return fail(outOfRange("reset time index", *rst_sel, 0, RST_TIME_SEL_NUM));
    if (!rd.error.isEmpty())
        return fail(rd.error);
    // Extra bytes mean that the content does not have the layout read above, so the load fails
    // although each field was valid.
    if (rd.left() > 0)
        return fail(QStringLiteral("%1 bytes follow the last field").arg(rd.left()));
    // The current project changes only here, after every check has passed. Fields that the file
    // did not contain take their initial values instead of keeping the current ones.
    return copy(pj);
}

// More lenient than the configuration file: a setting that is missing or out of range is skipped,
// the remaining ones are still applied, and the result is always true. It writes straight into
// this project, and the chip comes first because the program and rolling-code rules depend on it.
bool ProjectImage::loadConfigFromFile(const FaceConfig& cfg, const ChipType& chips)
{
    setNameOfChip(chips, cfg.getString(QStringLiteral("current_chip")));
    setProjectName(cfg.getString(QStringLiteral("project_name")));

    // The range is tested on the 64-bit value before the cast to int, so a large number cannot be
    // cut down into a valid mode.
    if (const auto v = settingInt(cfg, QStringLiteral("pj_dld_mode")); v && *v >= DLD_VEXA_CHIP && *v <= DLD_CHIP_ONLY)
        dld_mode = int(*v);
    reset_chip = cfg.getBool(QStringLiteral("reset_chip"));
    if (const auto v = settingInt(cfg, QStringLiteral("pg_encode")); v && (*v == UN_ENCODE_MEM || *v == ENCODE_MEM))
        encode_sel = int(*v);

    const QString pg_file = cfg.getString(QStringLiteral("program_file"));
    if (!pg_file.isEmpty()) {
        // A relative path is resolved against the working directory; an absolute one is used as it
        // is.
        if (program_file.loadProgramFile(QDir::current().absoluteFilePath(pg_file)).ok) {
            // The program is first checked at address 0; the address from the settings is applied
            // in the next step.
            program_file.pg_addr = 0;
            if (!programChecksAfterLoad())
                program_file.clear();
        }
    }
    // An address equal to the current one needs no second check. Any other is set directly on
    // program_file, so programChecksAfterLoad must confirm the placement, and a program that does
    // not fit there is dropped. Without a loaded program these checks fail as well.
    if (const auto v = settingInt(cfg, QStringLiteral("pg_addr")); v && *v >= 0 && *v != qint64(program_file.pg_addr)) {
        if (!program_file.setProgramAddr(*v) || !programChecksAfterLoad())
            program_file.clear();
    }

    roll_en = cfg.getBool(QStringLiteral("rolling_code_en"));
    // The area is restored before address and length because both are counted in its units.
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_area")); v && (*v == PROGRAM_AREA || *v == EEPROM_AREA))
        roll_area = int(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_addr")))
        setRollAddr(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_size")))
        setRollDataLen(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_step")))
        setRollStep(*v);
    setRollCodeDatas(cfg.getString(QStringLiteral("rolling_code_data")));

    // Only the switch and the count are restored; the offline password is not read from the
    // settings here.
    offline_en = cfg.getBool(QStringLiteral("offline_en"));
    if (const auto v = settingInt(cfg, QStringLiteral("offline_times")))
        setOfflineTimes(*v);

    // Passed on as a variant so that the setter sees the JSON type and can refuse a number or a
    // string, whereas settingInt would convert between booleans and numbers.
    setRstTimeSelEn(cfg.getJsonValue(QStringLiteral("rst_time_sel_en")).toVariant());
    setRstTimeSel(cfg.getJsonValue(QStringLiteral("rst_time_sel")).toVariant());
    return true;
}
