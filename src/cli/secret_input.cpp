#include "secret_input.h"

#include <cstdio>

SecretLine readSecretLine(int max_bytes)
{
    SecretLine r;
    QByteArray line;
    bool too_long = false;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
        if (line.size() > max_bytes) {
            too_long = true;
            break;
        }
        line.append(static_cast<char>(c));
    }
    if (line.endsWith('\r'))
        line.chop(1);
    if (too_long || line.size() > max_bytes) {
        r.error = QStringLiteral("the secret on standard input is longer than %1 bytes").arg(max_bytes);
        return r;
    }
    if (line.isEmpty()) {
        r.error = QStringLiteral("nothing on the first line of standard input");
        return r;
    }
    r.ok = true;
    r.text = line;
    return r;
}
