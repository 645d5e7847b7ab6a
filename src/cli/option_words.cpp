/*
 * Splits a store command's arguments into words and one-value options, and opens the store it
 * works on. parseOptionWords only marks a bad option in its result and leaves the message to the
 * caller, whereas openChosenStore reports a failure itself and hands back the exit status.
 */
#include "option_words.h"

#include "cli_command.h"
#include "store_open.h"

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

OptionWords parseOptionWords(const QStringList& args, const QStringList& value_options)
{
    OptionWords parsed;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" counts as a word, not as an option.
        if (!a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            parsed.words << a;
            continue;
        }
        // Refuses an option that is unknown, repeated, last on the line or followed by an empty
        // word. Parsing stops there, so the result holds only what came before.
        if (!value_options.contains(a) || i + 1 >= args.size() || parsed.options.contains(a) || args[i + 1].isEmpty()) {
            parsed.ok = false;
            parsed.bad = a;
            return parsed;
        }
        // Steps over the value, which may therefore begin with a dash itself.
        parsed.options.insert(a, args[++i]);
    }
    return parsed;
}

bool openChosenStore(const QString& name, SerialLedger& ledger, CliOutput& out, int* rc)
{
    StoreLocation where;
    QString error;
    // A store that cannot be chosen is bad usage; one that is chosen but does not open is a
    // failure.
    if (!store_location::choose(name, cliToolConfig(), &where, &error)) {
        *rc = cliBadUsage(out, error);
        return false;
    }
    if (!openStoreShowingProgress(ledger, where, &error)) {
        *rc = cliFailed(out, error);
        return false;
    }
    return true;
}
