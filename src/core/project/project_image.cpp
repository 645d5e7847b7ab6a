// Project identity (chip, name) and program placement rules.
#include "project/project_image.h"

#include "chip/chip_type.h"

ProjectImage::ProjectImage(const QString& name) : project_name(name) {}

void ProjectImage::clear()
{
    *this = ProjectImage();
}

// Assignment replaces every field, so the chip, program and limits all come from `other`; the
// result is true even for a self-copy, which changes nothing.
bool ProjectImage::copy(const ProjectImage& other)
{
    if (&other != this)
        *this = other;
    return true;
}

void ProjectImage::setChip(const std::optional<ChipRow>& row)
{
    chip = row;
    chip_ctrl.setChip(chip);
}

bool ProjectImage::isNameChip(const QString& name) const
{
    return chip.has_value() && chip->chip == name;
}

void ProjectImage::setNameOfChip(const ChipType& chips, const QString& name)
{
    const std::optional<ChipRow> row = chips.getNameOfChip(name);
    setChip(row);
    chip_version = ChipType::getChipVersion(row);
}

// ---- name ----

namespace {

bool isNameChar(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == ' '
        || u == '.' || u == '-' || u == '_';
}

} // namespace

// Filters and judges in one pass: characters outside the allowed set are dropped, and `ok` holds
// only when nothing was lost. "ab#c" yields the text "abc" with `ok` false, since 3 characters are
// left of 4; an empty text also fails.
ProjectNameCheck ProjectImage::checkProjectName(const QString& text)
{
    ProjectNameCheck r;
    for (const QChar c : text) {
        // The limit is tested before the append, so a 27-character name yields its first 26
        // characters and is refused by the size comparison below.
        if (r.text.size() >= PROJECT_NAME_MAX_LEN)
            break;
        if (isNameChar(c))
            r.text.append(c);
    }
    r.ok = !r.text.isEmpty() && r.text.size() == text.size();
    return r;
}

bool ProjectImage::setProjectName(const QString& text)
{
    if (!checkProjectName(text).ok)
        return false;
    project_name = text;
    return true;
}

QByteArray ProjectImage::getProjectNameBytes() const
{
    // The constructor stores a name without checking it, so the cut to 26 bytes is needed here; it
    // also keeps the padding length below from going negative.
    QByteArray b = project_name.toUtf8().left(PROJECT_NAME_MAX_LEN);
    b.append(QByteArray(PROJECT_NAME_MAX_LEN - b.size(), '\0'));
    return b;
}

bool ProjectImage::setProjectBytesName(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return false;
    // Names are stored padded with zeros, so the first zero ends the name. A full 26-byte name has
    // none and is taken whole, while a leading zero gives an empty name, which setProjectName
    // refuses.
    const int zero = bytes.indexOf('\0');
    const QByteArray name = zero < 0 ? bytes : bytes.left(zero);
    // Every byte must be one character: only ASCII decodes so.
    for (const char c : name) {
        if (quint8(c) >= 0x80)
            return false;
    }
    return setProjectName(QString::fromLatin1(name));
}

// ---- program ----

quint32 ProjectImage::getProgramSize() const
{
    const int word = chip_ctrl.getMemWord();
    return word > 0 ? program_file.pg_size / quint32(word) : 0;
}

// `end` is exclusive and leaves out the tail ID words. With start 0, 2048 words of memory, 4 tail
// words and a 1000-word program, `end` is 2044: address 1044 is accepted, and 1045 is refused with
// 1044 suggested.
ValueCheck ProjectImage::setProgramAddr(qint64 addr)
{
    ValueCheck r;
    const qint64 start = chip_ctrl.getMemAddr();
    const qint64 end = start + chip_ctrl.getMemSize() - chip_ctrl.getTailIdSize();
    const qint64 len = getProgramSize();
    // The start address is accepted whatever the program's length, so a program that is too long
    // is caught only by checkProgramAllow.
    const bool accept = addr == start || (addr > start && addr < end && addr + len <= end);
    if (accept && program_file.setProgramAddr(addr)) {
        r.ok = true;
        return r;
    }
    qint64 suggestion;
    if (addr < start)
        suggestion = start;
    else if (len == 0)
        suggestion = end - 1;
    else
        suggestion = qMax(end - len, start);
    r.suggestion = qMax<qint64>(suggestion, 0);
    return r;
}

// More than a test: on failure the program is cleared from program_file. `words` is set only when
// a program was present but did not fit, which lets a caller tell that from having no program.
ProgramAllowResult ProjectImage::checkProgramAllow()
{
    ProgramAllowResult r;
    if (!program_file.isDataExist()) {
        program_file.clear();
        return r;
    }
    const qint64 start = chip_ctrl.getMemAddr();
    qint64 limit = start + chip_ctrl.getMemSize();
    if (chip_version == CHIP_3050)
        limit -= chip_ctrl.getTailIdSize();
    // Counted in 16-bit words whatever the chip's word width.
    const quint32 words = program_file.pg_size / 2;
    const qint64 addr = program_file.pg_addr;
    // The sum is made in 64 bits, so a base address near the 32-bit limit cannot wrap round and
    // pass.
    if (addr >= start && addr + qint64(words) <= limit) {
        r.ok = true;
        return r;
    }
    r.words = words;
    program_file.clear();
    return r;
}

ProgramDatasResult ProjectImage::checkProgramDatas()
{
    ProgramDatasResult r;
    if (chip_version != CHIP_3050)
        return r;
    const int width = chip_ctrl.getMemWord();
    const quint32 words = getProgramSize();
    const quint32 addr = program_file.pg_addr;
    if (width <= 0 || words == 0 || addr > 7)
        return r;
    // The first program words of these chips must stay zero; word 3 is free.
    static const int checked[] = {0, 1, 2, 4, 5, 6, 7};
    const auto* data = reinterpret_cast<const quint8*>(program_file.pg_data.constData());
    const int read_width = qMin(width, 8);
    for (const int index : checked) {
        // Indexes are chip word addresses, and those the program does not cover are skipped. A
        // 3-word program at address 2 covers 2 to 4, so only words 2 and 4 are read, at byte
        // offsets 0 and 4 when a word has 2 bytes.
        if (quint32(index) < addr || quint32(index) >= addr + words)
            continue;
        const qint64 offset = qint64(index - qint64(addr)) * width;
        if (offset + width > program_file.pg_data.size())
            break;
        quint64 value = 0;
        // Runs from the highest byte down because words are stored low byte first: the bytes 34 12
        // give 0x1234.
        for (int b = read_width - 1; b >= 0; --b)
            value = (value << 8) | data[offset + b];
        if (value != 0) {
            r.ok = false;
            r.index = index;
            r.value = value;
            program_file.clear();
            return r;
        }
    }
    return r;
}

// Both checks clear the program when they fail, so after false there is no program left. The
// checksum is computed last, from data that passed them.
bool ProjectImage::programChecksAfterLoad()
{
    if (!checkProgramAllow().ok)
        return false;
    if (!checkProgramDatas().ok)
        return false;
    program_file.setProgramCrc();
    return true;
}

bool ProjectImage::reloadProgram()
{
    if (!program_file.isLoadFile())
        return true;
    const ProgramReloadResult reload = program_file.reloadProgramFile();
    if (!reload.ok)
        return false;
    // A source file that was not read again leaves the program as it was, so the checks are not
    // repeated.
    if (!reload.reread)
        return true;
    return programChecksAfterLoad();
}

ProgramTableEntry ProjectImage::getProgramImage() const
{
    ProgramTableEntry e;
    e.pg_addr = program_file.pg_addr;
    e.pg_size = program_file.pg_size;
    e.pg_crc = program_file.pg_crc;
    e.crc32 = 0;
    return e;
}

QList<QByteArray> ProjectImage::getProjectProgramDatas() const
{
    return {program_file.pg_data};
}
