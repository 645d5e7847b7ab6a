/*
 * Turns the raw body of a version answer into text and picks two fields out of it. decodeBody
 * comes first, since parse works on decoded text; neither keeps any state.
 */
#include "update/version_answer.h"

#include <QTextCodec>
#include <QVector>

VersionAnswer VersionAnswerParser::parse(const QString& text)
{
    const VersionAnswer failed;
    VersionAnswer answer;
    for (const QStringRef& line : text.splitRef(QLatin1Char('\n'))) {
        // Only the first "=" splits the line, so "fileurl=tool.zip?id=3" keeps "tool.zip?id=3"
        // whole. Trimming also removes the carriage return of a CRLF line.
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QStringRef name = line.left(eq).trimmed();
        const QStringRef value = line.mid(eq + 1).trimmed();
        if (name == QLatin1String("version")) {
            bool ok = false;
            const int v = value.toInt(&ok, 10);
            // One bad value such as "1.2" rejects the whole answer, even after a good "version"
            // line.
            if (!ok)
                return failed;
            answer.version = v;
        } else if (name == QLatin1String("fileurl")) {
            answer.fileurl = value.toString();
        }
    }
    if (answer.version == -1 || answer.fileurl.isEmpty())
        return failed;
    answer.ok = true;
    return answer;
}

QString VersionAnswerParser::decodeBody(const QByteArray& body, const QByteArray& content_type)
{
    for (const QByteArray& param : content_type.split(';')) {
        const QByteArray p = param.trimmed();
        if (!p.toLower().startsWith("charset="))
            continue;
        QByteArray name = p.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        if (QTextCodec* codec = QTextCodec::codecForName(name))
            return codec->toUnicode(body);
        // Only the first charset parameter counts.
        break;
    }
    return QString::fromUtf8(body);
}
