// The update server's answer to the version query: text lines "name=value", of which
// "version" (a decimal integer) and "fileurl" (the archive's address) are used.
#pragma once

#include <QByteArray>
#include <QString>

// `version` and `fileurl` are meaningful only when `ok`.
struct VersionAnswer {
    bool ok = false;
    int version = -1;
    QString fileurl;
};

class VersionAnswerParser {
public:
    // Lines split at line feeds; a line without "=", or starting with it, is skipped; name and
    // value are trimmed; a later line replaces an earlier one of the same name; other names are
    // ignored. Fails when a "version" value is not a decimal integer, or when no version (or
    // -1) or no non-empty address was found.
    static VersionAnswer parse(const QString& text);
    // The body as text: in the character set named by the Content-Type header when Qt knows
    // it, else as UTF-8.
    static QString decodeBody(const QByteArray& body, const QByteArray& content_type);
};
