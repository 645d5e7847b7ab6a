#include "version/version.h"

QString Version::calcVersionStr(int ver) const
{
    const long long v = ver == -1 ? version : ver;
    const long long major = (v / 10000000) % 10;
    const long long minor = (v / 1000000) % 10;
    const long long middle = (v / 1000) % 1000;
    const long long last = v % 1000;
    QString s = QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(middle, 3, 10, QLatin1Char('0'));
    if (last > 0)
        s += QStringLiteral(".%1").arg(last, 3, 10, QLatin1Char('0'));
    return s;
}

QString Version::getName(int ver, const QString& fmt) const
{
    return name + QStringLiteral(" V") + calcVersionStr(ver) + fmt;
}

QString Version::updateHttpUrl(const QString& host) const
{
    return QStringLiteral("http://%1:%2%3?%4").arg(host).arg(update_http_port).arg(update_http_path, update_http_query);
}
