// Readable GoogleTest output for Qt values.
#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overloads must share the Qt types'
// namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
// Hex keeps unprintable bytes visible: "A\n" prints as QByteArray(41 0a).
inline void PrintTo(const QByteArray& b, std::ostream* os)
{
    *os << "QByteArray(" << b.toHex(' ').toStdString() << ')';
}
QT_END_NAMESPACE
