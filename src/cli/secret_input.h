// Secrets for trv470x-cli (passwords) come only from standard input, never from the command line
// where other users could read them in the process list.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

// Result of readSecretLine: `text` is valid only when ok, `error` only when not.
struct SecretLine {
    bool ok = false;
    std::string text;  // the line without its line end
    QString error;     // why no secret was read, for the operator
};

// Reads one line from standard input as the secret named `what` (for example "the offline
// password"). On a terminal it asks on standard error and the typed text is not shown. At most
// `max_bytes` bytes are taken: a longer line, an empty line, no line at all or a read error
// fails. Reading stops after max_bytes + 2 bytes without a line end, so an input that never
// ends cannot exhaust memory.
SecretLine readSecretLine(const QString& what, std::size_t max_bytes);
