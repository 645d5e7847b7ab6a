// Data of single units beyond their serial: blocks of bytes (calibration values, a key, a
// customer ID) that one unit gets at program-memory addresses of its own, chosen by its serial.
// The serial store keeps them bound to the serial, so a serial given back keeps its data for the
// next burn of that serial; the record keeps only the hash of what a unit got, never the bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class ProjectImage;

// One block of a unit's data: its first program-memory word and its bytes.
struct UnitDataBlock {
    quint32 addr = 0;
    QByteArray bytes;
};

// Where a unit's data may go in a project's chip: the program memory the project may write, less
// its program and its rolling code; the blocks one burn can carry beside the program.
struct UnitDataArea {
    quint32 first = 0;  // program memory, in words: [first, end)
    quint32 end = 0;
    int word_bytes = 2;
    bool has_program = false;
    quint32 program_first = 0;
    quint32 program_end = 0;
    bool has_roll = false;  // a rolling code in program memory
    quint32 roll_first = 0;
    quint32 roll_end = 0;
    int max_blocks = 0;  // per unit
};

namespace unit_data {

// The blocks a burn from the computer sends besides the program (its table holds eight).
constexpr int STREAM_BLOCKS = 8;

UnitDataArea areaOf(const ProjectImage& project);
// Why `block` cannot go where it says; "" when it can.
QString placementFault(const UnitDataArea& area, const UnitDataBlock& block);
// The words a block takes.
quint32 wordsOf(const UnitDataArea& area, const UnitDataBlock& block);
// The SHA-256 of a unit's data as the record keeps it, in lower-case hexadecimal: the bytes of its
// blocks in the order of their addresses; "" without data.
QString sha256Of(const QList<UnitDataBlock>& blocks);

} // namespace unit_data
