// Command-line arguments and file names of trv470x-cli.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The arguments after the program name, decoded as the file system decodes file names, so that
// every path given on the command line opens the file it names. Where file names are UTF-8 (the
// locale's text), bytes that are not UTF-8 are kept as well: each becomes one code unit
// U+DC80..U+DCFF of the text and turns back into the same byte when the file is opened. Call
// once, after the application object exists and before any file name is converted.
QStringList decodeArguments();

// Text for standard output or standard error, with file names written back as their bytes.
QByteArray outputText(const QString& text);
