#include "store_wait_report.h"

#include "cli_command.h"

QString storeWaitLine(const StoreWaitTick& t)
{
    const bool shown = t.state != StoreWaitTick::State::Waiting || t.seconds_left == t.seconds ||
                       t.seconds_left <= 5 || t.seconds_left % 10 == 0;
    return shown ? storeWaitText(t, cliLanguage()) : QString();
}

QJsonObject storeWaitObject(const StoreWaitTick& t, const QString& programmer)
{
    QJsonObject o;
    if (t.state == StoreWaitTick::State::Waiting && t.seconds_left == t.seconds) {
        o.insert(QStringLiteral("notice"), QStringLiteral("store_wait"));
        o.insert(QStringLiteral("seconds"), t.seconds);
        o.insert(QStringLiteral("error"), t.error);
    } else if (t.state == StoreWaitTick::State::Back) {
        o.insert(QStringLiteral("notice"), QStringLiteral("store_back"));
        o.insert(QStringLiteral("waited_s"), t.waited_s);
    } else {
        return o;
    }
    o.insert(QStringLiteral("programmer"), programmer);
    return o;
}
