// The program checksum that travels with a program to the programmer.
#pragma once

#include <QByteArray>
#include <QtGlobal>

class ProgramCrc {
public:
    // Value a byte adds to the checksum: its own value, except that 0x00 counts 256.
    static quint32 pgCrc(quint8 byte) { return byte == 0 ? 256u : byte; }
    // Sum of pgCrc over every byte, kept to 32 bits; 0 for an empty program.
    quint32 calcProgramCrc(const QByteArray& datas) const;
};
