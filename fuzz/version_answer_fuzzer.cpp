// Fuzz target: the update server's version answer (character set decoding and line rules).
// The first byte picks the Content-Type header, the rest is the body.
#include "update/version_answer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const CONTENT_TYPES[] = {
        "", "text/plain", "text/plain; charset=utf-8", "text/plain; charset=ISO-8859-1",
        "text/plain; charset=GBK", "text/plain; charset=\"UTF-16\"", "text/plain; charset=", "text/plain; charset=x-nonsense",
    };
    if (size == 0)
        return 0;
    const QByteArray content_type(CONTENT_TYPES[data[0] % (sizeof CONTENT_TYPES / sizeof CONTENT_TYPES[0])]);
    const QByteArray body = QByteArray::fromRawData(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QString text = VersionAnswerParser::decodeBody(body, content_type);
    const VersionAnswer a = VersionAnswerParser::parse(text);

    if (a.ok && (a.version == -1 || a.fileurl.isEmpty() || a.fileurl != a.fileurl.trimmed()))
        __builtin_trap();
    if (!a.ok && (a.version != -1 || !a.fileurl.isEmpty()))
        __builtin_trap();  // a failure carries no values
    // Later lines replace earlier ones: valid lines appended win, unless an earlier version
    // value was unreadable, which fails the whole answer.
    const VersionAnswer b = VersionAnswerParser::parse(text + QStringLiteral("\nversion=12345\nfileurl=http://u/x.zip\n"));
    if (b.ok && (b.version != 12345 || b.fileurl != QStringLiteral("http://u/x.zip")))
        __builtin_trap();
    if (a.ok && !b.ok)
        __builtin_trap();
    return 0;
}
