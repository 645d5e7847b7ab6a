/*
 * Works out where a unit's own data may lie in a chip, checks single blocks against that and
 * hashes the data for the record. areaOf takes the limits from the project once; placementFault
 * then tests each block against them, without comparing blocks with one another. All ranges are
 * half-open and count words, while block sizes are in bytes.
 */
#include "ledger/unit_data.h"

#include "project/project_image.h"

#include <QCryptographicHash>

#include <algorithm>

namespace unit_data {

UnitDataArea areaOf(const ProjectImage& project)
{
    UnitDataArea a;
    const ChipCtrl& chip = project.chip_ctrl;
    a.word_bytes = std::max(1, chip.getMemWord());
    a.first = quint32(std::max(0, chip.getMemAddr()));
    // The tail ID's words at the top are left out: address 0, size 0x2000 and a tail of 0x10 give
    // an end of 0x1FF0. The sum is made in 64 bits, and an end below `first` becomes an empty
    // area.
    a.end = quint32(std::max<qint64>(a.first, qint64(chip.getMemAddr()) + chip.getMemSize() - chip.getTailIdSize()));
    a.has_program = project.program_file.isDataExist();
    if (a.has_program) {
        a.program_first = project.program_file.pg_addr;
        a.program_end = a.program_first + project.getProgramSize();
        // The program takes one of the eight blocks, which leaves seven; without a program the
        // count stays 0.
        a.max_blocks = STREAM_BLOCKS - 1;
    }
    a.has_roll = project.roll_en && project.roll_area == PROGRAM_AREA;
    if (a.has_roll) {
        a.roll_first = quint32(project.roll_addr);
        a.roll_end = quint32(project.roll_addr + project.roll_len);
    }
    return a;
}

quint32 wordsOf(const UnitDataArea& area, const UnitDataBlock& block)
{
    const int w = std::max(1, area.word_bytes);
    // Rounds up: 5 bytes in words of 2 take 3 words.
    return quint32((block.bytes.size() + w - 1) / w);
}

QString placementFault(const UnitDataArea& area, const UnitDataBlock& block)
{
    if (!area.has_program)
        return QStringLiteral("the project has no program: a unit's data goes into the chip with the program");
    if (block.bytes.isEmpty())
        return QStringLiteral("no bytes");
    if (block.bytes.size() % std::max(1, area.word_bytes) != 0)
        return QStringLiteral("%1 byte(s) are no whole words of %2 byte(s)").arg(block.bytes.size()).arg(area.word_bytes);
    // 64 bits, so a block near the top of the 32-bit addresses cannot wrap round and pass the
    // checks.
    const quint64 from = block.addr;
    const quint64 to = from + wordsOf(area, block);
    const auto range = [](quint64 a, quint64 b) {
        return QStringLiteral("0x%1\u20130x%2").arg(a, 4, 16, QLatin1Char('0')).arg(b - 1, 4, 16, QLatin1Char('0'));
    };
    if (from < area.first || to > area.end)
        return QStringLiteral("%1 is outside the chip's program memory %2").arg(range(from, to), range(area.first, area.end));
    // Touching is allowed: with a program at [0, 0x100), a block at 0x100 fits and one at 0xFF
    // overlaps.
    if (from < area.program_end && area.program_first < to)
        return QStringLiteral("%1 overlaps the program %2").arg(range(from, to), range(area.program_first, area.program_end));
    if (area.has_roll && from < area.roll_end && area.roll_first < to)
        return QStringLiteral("%1 overlaps the rolling code %2").arg(range(from, to), range(area.roll_first, area.roll_end));
    return QString();
}

QString sha256Of(const QList<UnitDataBlock>& blocks)
{
    if (blocks.isEmpty())
        return QString();
    QList<UnitDataBlock> sorted = blocks;
    std::sort(sorted.begin(), sorted.end(), [](const UnitDataBlock& a, const UnitDataBlock& b) { return a.addr < b.addr; });
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Only the bytes go in, not the addresses, so the same bytes moved elsewhere in the same order
    // give the same hash.
    for (const UnitDataBlock& b : sorted)
        h.addData(b.bytes);
    return QString::fromLatin1(h.result().toHex());
}

} // namespace unit_data
