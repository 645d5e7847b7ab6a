/*
 * Takes one secret from standard input byte by byte, with a prompt and hidden echo only on a
 * terminal. Once the loop ends, echo is restored before anything is judged, and one trailing CR is
 * dropped. A read error is reported ahead of excess length, and that ahead of emptiness, so the
 * caller gets either the text or one error.
 */
#include "secret_input.h"

#include "arguments.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstdio>
#include <memory>

SecretLine readSecretLine(const QString& what, std::size_t max_bytes)
{
    SecretLine out;
    std::unique_ptr<platform::HiddenInput> hidden;
    const bool terminal = platform::stdinIsTerminal();
    if (terminal) {
        // Echo off first: what is typed after the question appears is never shown.
        hidden = platform::hideStdinEcho();
        std::fputs(outputText(QStringLiteral("Enter %1: ").arg(what)).constData(), stderr);
        std::fflush(stderr);
    }
    std::string line;
    bool too_long = false;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF)
            break;
        if (c == '\n')
            break;
        line.push_back(char(c));
        // With max_bytes 8, eight characters and a CR make 9 bytes and pass; a tenth byte stops
        // the loop.
        if (line.size() > max_bytes + 1) {  // room for a CR before the line end
            too_long = true;
            break;
        }
    }
    const bool read_error = std::ferror(stdin) != 0;
    if (hidden) {
        hidden.reset();
        std::fputc('\n', stderr);  // the line end typed was not shown either
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (read_error)
        out.error = QStringLiteral("%1 cannot be read from standard input").arg(what);
    else if (too_long || line.size() > max_bytes)
        out.error = QStringLiteral("%1 is longer than %2 bytes").arg(what).arg(max_bytes);
    else if (line.empty())
        out.error = QStringLiteral("%1 is empty (give it on standard input)").arg(what);
    else
        out.ok = true;
    if (out.ok)
        out.text.swap(line);
    std::fill(line.begin(), line.end(), '\0');
    return out;
}
