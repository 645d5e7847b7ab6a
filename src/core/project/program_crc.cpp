/*
 * Adds up pgCrc for each byte, so the bytes 00 01 give 257.
 */
#include "project/program_crc.h"

quint32 ProgramCrc::calcProgramCrc(const QByteArray& datas) const
{
    quint32 sum = 0;
    const auto* p = reinterpret_cast<const quint8*>(datas.constData());
    const int n = datas.size();
    for (int i = 0; i < n; ++i)
        sum += pgCrc(p[i]);
    return sum;
}
