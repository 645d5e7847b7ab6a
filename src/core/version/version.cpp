#include "version/version.h"

#include <QUrl>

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

QString Version::updateHttpUrl(const QString& server) const
{
    QString text = server.trimmed();
    if (text.isEmpty())
        return QString();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return QString();
    QString prefix = url.path();
    // The fixed path starts with a slash, so "/trv/" must lose its own to give
    // "/trv/software/version.php".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPort(url.port(update_http_port));
    url.setPath(prefix + update_http_path);
    url.setQuery(update_http_query);
    return url.toString(QUrl::FullyEncoded);
}

QString programmerFirmwareText(int hardware, int software)
{
    return QStringLiteral("hardware %1, firmware %2").arg(hardware).arg(software);
}
