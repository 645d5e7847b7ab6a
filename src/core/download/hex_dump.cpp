/*
 * Cuts a byte buffer into lines and each line into groups, and formats both as upper-case hex next
 * to a running address.
 */
#include "download/hex_dump.h"

#include <QStringList>

#include <algorithm>

std::vector<HexDumpLine> hexDumpLines(quint32 addr, const VexaBytes& datas, int line_d_n, int addr_n, int once_n,
                                      int b_n)
{
    const std::size_t per_line = static_cast<std::size_t>(std::max(line_d_n, 1));
    // A group size of 0 or less makes the whole line one group, which also keeps the group loop
    // moving forward.
    const std::size_t per_group = once_n > 0 ? static_cast<std::size_t>(once_n) : per_line;
    const quint32 step_div = static_cast<quint32>(std::max(b_n, 1));
    std::vector<HexDumpLine> lines;
    // Rounds up, so a partly filled last line is counted: 33 bytes at 16 a line give 48 / 16 = 3.
    lines.reserve((datas.size() + per_line - 1) / per_line);
    for (std::size_t at = 0; at < datas.size(); at += per_line) {
        const std::size_t n = std::min(per_line, datas.size() - at);
        QStringList groups;
        for (std::size_t g = 0; g < n; g += per_group) {
            QStringList bytes;
            for (std::size_t k = g; k < std::min(n, g + per_group); ++k)
                bytes << QStringLiteral("%1").arg(datas[at + k], 2, 16, QLatin1Char('0')).toUpper();
            groups << bytes.join(QLatin1Char(' '));
        }
        HexDumpLine line;
        line.addr = addr;
        line.addr_text = QStringLiteral("0x") +
                         QStringLiteral("%1").arg(addr, std::max(addr_n, 0), 16, QLatin1Char('0')).toUpper() +
                         QStringLiteral(": ");
        line.data_text = groups.join(QStringLiteral(" - "));
        lines.push_back(line);
        // With b_n at 2, a line of 16 bytes moves the address on by 8. The division drops a
        // remainder.
        addr += static_cast<quint32>(n) / step_div;
    }
    return lines;
}
