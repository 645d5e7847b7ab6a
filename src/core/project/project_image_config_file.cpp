// Project configuration file (binary, trailing checksum) and the restore from the settings store.
#include "project/project_image.h"

#include "chip/chip_type.h"
#include "settings/face_config.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QSaveFile>

#include <cmath>

namespace {

// Largest configuration file read: a program of the largest size plus generous room for the
// other fields.
constexpr qint64 CONFIG_FILE_MAX = PROGRAM_MAX_BYTES + 1024 * 1024;

void appendU32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 readU32(const char* p)
{
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16)
        | (quint32(quint8(p[3])) << 24);
}

bool readWholeFile(const QString& path, QByteArray* out)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    *out = f.read(CONFIG_FILE_MAX + 1);
    return f.error() == QFileDevice::NoError && out->size() <= CONFIG_FILE_MAX;
}

bool writeFileAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (f.write(bytes) != bytes.size()) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

// Reads the fields of a byte string in order. A field that does not fit is skipped: the read
// position stays where it is.
class FieldReader {
public:
    explicit FieldReader(const QByteArray& content) : m_data(content) {}
    bool fits(qint64 n) const { return n >= 0 && qint64(m_data.size()) - m_pos >= n; }
    std::optional<quint32> u32()
    {
        if (!fits(4))
            return std::nullopt;
        const quint32 v = readU32(m_data.constData() + m_pos);
        m_pos += 4;
        return v;
    }
    std::optional<quint8> u8()
    {
        if (!fits(1))
            return std::nullopt;
        return quint8(m_data.at(int(m_pos++)));
    }
    std::optional<QByteArray> bytes(qint64 n)
    {
        if (!fits(n))
            return std::nullopt;
        const QByteArray b = m_data.mid(int(m_pos), int(n));
        m_pos += n;
        return b;
    }

private:
    const QByteArray& m_data;
    qint64 m_pos = 0;
};

// An integer setting: a JSON number with a whole value (a boolean counts 0 or 1).
std::optional<qint64> settingInt(const FaceConfig& cfg, const QString& key)
{
    const QJsonValue v = cfg.getJsonValue(key);
    if (v.isBool())
        return v.toBool() ? 1 : 0;
    if (v.isDouble()) {
        const double d = v.toDouble();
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
    for (int i = 0; i < content.size(); ++i)
        sum += p[i];
    return sum ^ PROJECT_CONFIG_CRC_CODE;
}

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
    const quint32 flags = (reset_chip ? 1u : 0u) | ((quint32(encode_sel) & 0x0F) << 4)
        | ((quint32(chip_version) & 0x0F) << 8);
    appendU32(b, flags);
    appendU32(b, program_file.pg_addr);
    // A program that ends in part of a word is stored padded to a whole word with zero bytes.
    QByteArray program = program_file.getEncodeDatas();
    const quint32 words = (quint32(program.size()) + quint32(width) - 1) / quint32(width);
    if (quint32(program.size()) < words * quint32(width)) {
        QByteArray padded = program_file.pg_data;
        padded.append(QByteArray(int(words * quint32(width)) - padded.size(), '\0'));
        program = ProgramFile::encodeDatas(padded, PROJECT_CONFIG_ENCODE_KEY);
    }
    appendU32(b, words);
    b.append(program);
    appendU32(b, roll_en ? 1 : 0);
    appendU32(b, quint32(roll_area));
    appendU32(b, quint32(roll_addr));
    appendU32(b, quint32(roll_len));
    appendU32(b, quint32(roll_step));
    b.append(getRollDataListValue());
    appendU32(b, offline_en ? 1 : 0);
    appendU32(b, quint32(offline_times));
    QByteArray password = getOfflinePasswordBytes();
    password.append(QByteArray(PASSWORD_MAX_LEN - password.size(), '\0'));
    b.append(password);
    b.append(char(rst_time_sel_en ? 1 : 0));
    b.append(char(rst_time_sel));
    *out = b;
    return true;
}

bool ProjectImage::saveToConfigFile(const QString& path) const
{
    QByteArray content;
    if (!toConfigBytes(&content))
        return false;
    appendU32(content, calcConfigCrc(content));
    return writeFileAtomically(path, content);
}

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
    if (file.size() <= 4)
        return false;
    const QByteArray content = QByteArray::fromRawData(file.constData(), file.size() - 4);
    return readU32(file.constData() + file.size() - 4) == calcConfigCrc(content);
}

bool ProjectImage::checkConfigCrc(const QString& path)
{
    QByteArray file;
    return readWholeFile(path, &file) && checkConfigCrcBytes(file);
}

bool ProjectImage::checkAndLoadFromConfigFile(const QString& path, const ChipType& chips)
{
    QByteArray file;
    if (!readWholeFile(path, &file))
        file.clear();
    return checkAndLoadFromConfigBytes(file, chips);
}

bool ProjectImage::checkAndLoadFromConfigBytes(const QByteArray& file, const ChipType& chips)
{
    if (checkConfigCrcBytes(file) && parseConfigContent(file.left(file.size() - 4), chips))
        return true;
    if (!chip)
        setChip(chips.getIndexChip(0));
    return false;
}

bool ProjectImage::parseConfigContent(const QByteArray& content, const ChipType& chips)
{
    ProjectImage pj;
    FieldReader rd(content);

    quint32 name_len = 0;
    if (const auto v = rd.u32())
        name_len = *v;
    if (const auto name = rd.bytes(name_len)) {
        const std::optional<ChipRow> row = chips.getNameOfChip(QString::fromUtf8(*name));
        if (!row)
            return false;
        pj.setChip(row);
        pj.chip_version = ChipType::getChipVersion(row);
    }
    if (const auto name = rd.bytes(PROJECT_NAME_MAX_LEN)) {
        if (!pj.setProjectBytesName(*name))
            return false;
    }
    if (const auto v = rd.u32()) {
        if (*v > quint32(DLD_CHIP_ONLY))
            return false;
        pj.dld_mode = int(*v);
    }
    if (const auto v = rd.u32()) {
        pj.reset_chip = (*v & 0x0F) != 0;
        pj.encode_sel = int((*v >> 4) & 0x0F);
        pj.chip_version = int((*v >> 8) & 0x0F);
    }
    if (const auto v = rd.u32())
        pj.program_file.pg_addr = *v;
    quint64 pg_bytes = 0;
    if (const auto v = rd.u32()) {
        if (*v == 0)
            return false;
        pg_bytes = quint64(*v) * quint64(qMax(pj.chip_ctrl.getMemWord(), 0));
        if (pg_bytes > quint64(PROGRAM_MAX_BYTES))
            return false;
    }
    if (const auto data = rd.bytes(qint64(pg_bytes))) {
        pj.program_file.pg_size = quint32(pg_bytes);
        pj.program_file.setDatasDecode(*data);
    }
    if (const auto v = rd.u32())
        pj.roll_en = *v != 0;
    if (const auto v = rd.u32()) {
        if (*v > quint32(EEPROM_AREA))
            return false;
        pj.roll_area = int(*v);
    }
    if (const auto v = rd.u32())
        pj.roll_addr = *v;
    if (const auto v = rd.u32()) {
        if (*v == 0)
            return false;
        pj.roll_len = *v;
    }
    if (const auto v = rd.u32())
        pj.roll_step = *v;
    {
        // The rolling value must be there in full.
        const int width = pj.rollUnitWidth(pj.roll_area, false);
        if (width <= 0)
            return false;
        const qint64 n = qint64(width) * pj.roll_len;
        const auto bytes = rd.bytes(n);
        if (!bytes)
            return false;
        QVector<quint64> units;
        units.reserve(bytes->size());
        for (const char c : *bytes)
            units.append(quint8(c));
        const ListDataResult conv = changeListData(units, 1, width, pj.chip_ctrl.getEndian());
        if (!conv.ok || conv.list.size() != pj.roll_len)
            return false;
        pj.roll_data = conv.list;
    }
    if (const auto v = rd.u32())
        pj.offline_en = *v != 0;
    if (const auto v = rd.u32()) {
        if (*v > quint32(OFFLINE_MAX_TIMES))
            return false;
        pj.offline_times = *v;
    }
    if (const auto pw = rd.bytes(PASSWORD_MAX_LEN)) {
        if (pj.offline_en && !pj.setOfflinePasswordBytes(*pw))
            return false;
    }
    if (const auto v = rd.u8())
        pj.rst_time_sel_en = *v != 0;
    if (const auto v = rd.u8()) {
        if (*v > RST_TIME_SEL_NUM)
            return false;
        pj.rst_time_sel = *v;
    }
    return copy(pj);
}

bool ProjectImage::loadConfigFromFile(const FaceConfig& cfg, const ChipType& chips)
{
    setNameOfChip(chips, cfg.getString(QStringLiteral("current_chip")));
    setProjectName(cfg.getString(QStringLiteral("project_name")));

    if (const auto v = settingInt(cfg, QStringLiteral("pj_dld_mode")); v && *v >= DLD_VEXA_CHIP && *v <= DLD_CHIP_ONLY)
        dld_mode = int(*v);
    reset_chip = cfg.getBool(QStringLiteral("reset_chip"));
    if (const auto v = settingInt(cfg, QStringLiteral("pg_encode")); v && (*v == UN_ENCODE_MEM || *v == ENCODE_MEM))
        encode_sel = int(*v);

    const QString pg_file = cfg.getString(QStringLiteral("program_file"));
    if (!pg_file.isEmpty()) {
        if (program_file.loadProgramFile(QDir::current().absoluteFilePath(pg_file)).ok) {
            program_file.pg_addr = 0;
            if (!programChecksAfterLoad())
                program_file.clear();
        }
    }
    if (const auto v = settingInt(cfg, QStringLiteral("pg_addr")); v && *v >= 0 && *v != qint64(program_file.pg_addr)) {
        if (!program_file.setProgramAddr(*v) || !programChecksAfterLoad())
            program_file.clear();
    }

    roll_en = cfg.getBool(QStringLiteral("rolling_code_en"));
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_area")); v && (*v == PROGRAM_AREA || *v == EEPROM_AREA))
        roll_area = int(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_addr")))
        setRollAddr(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_size")))
        setRollDataLen(*v);
    if (const auto v = settingInt(cfg, QStringLiteral("rolling_code_step")))
        setRollStep(*v);
    setRollCodeDatas(cfg.getString(QStringLiteral("rolling_code_data")));

    offline_en = cfg.getBool(QStringLiteral("offline_en"));
    if (const auto v = settingInt(cfg, QStringLiteral("offline_times")))
        setOfflineTimes(*v);

    setRstTimeSelEn(cfg.getJsonValue(QStringLiteral("rst_time_sel_en")).toVariant());
    setRstTimeSel(cfg.getJsonValue(QStringLiteral("rst_time_sel")).toVariant());
    return true;
}
