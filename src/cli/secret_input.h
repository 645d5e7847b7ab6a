// Secrets for the CLI come from standard input, never from the command line, where other users
// could read them in the process list.
#pragma once

#include <QByteArray>
#include <QString>

struct SecretLine {
    bool ok = false;
    QByteArray text;  // the first line without its line end; valid when ok
    QString error;    // why not, when !ok
};

// Reads the first line of standard input: 1 to `max_bytes` bytes (a CR before the line end is
// dropped). Never reads more than max_bytes + 2 bytes.
SecretLine readSecretLine(int max_bytes);
