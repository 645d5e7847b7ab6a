#include "store_open.h"

#include "cli_progress.h"

bool openStoreShowingProgress(SerialLedger& ledger, const StoreLocation& where, QString* error)
{
    CliProgressBar bar;
    bar.setLabel(QStringLiteral("counting the record's rows"));
    bool counting = false;
    ledger.setProgress([&bar, &counting](qint64 done, qint64 total) {
        counting = true;
        bar.update(total, done);
    });
    const bool opened = ledger.open(where, error);
    ledger.setProgress(nullptr);
    if (counting)
        bar.finish();
    return opened;
}
