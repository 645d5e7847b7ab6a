// Helpers shared by the project model tests: HEX records, temporary files, a loaded catalogue.
#pragma once

#include "cwd_guard.h"

#include "chip/chip_type.h"
#include "test_catalogue.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <initializer_list>

namespace projtest {

// One Intel HEX record with a correct checksum, with or without the start code.
inline QByteArray hexRecord(int type, quint16 addr, const QByteArray& data, bool colon = true)
{
    QByteArray rec;
    rec.append(char(data.size()));
    rec.append(char(addr >> 8));
    rec.append(char(addr & 0xFF));
    rec.append(char(type));
    rec.append(data);
    quint32 sum = 0;
    for (const char c : rec)
        sum += quint8(c);
    rec.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    return (colon ? QByteArray(":") : QByteArray()) + rec.toHex().toUpper();
}

inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (const int v : list)
        b.append(char(v));
    return b;
}

inline QByteArray hexLines(std::initializer_list<QByteArray> lines)
{
    QByteArray out;
    for (const QByteArray& l : lines)
        out += l + "\n";
    return out;
}

inline const QByteArray HEX_EOF = ":00000001FF";

inline bool writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The catalogue, loaded once for the tests.
using testcommon::chips;

using CwdGuard = ::CwdGuard;

} // namespace projtest
