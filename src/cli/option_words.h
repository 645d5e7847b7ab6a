// The command line of the store's commands: words, and options that each take one value, none
// given twice.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class CliOutput;
class SerialLedger;

struct OptionWords {
    bool ok = true;
    QString bad;  // the option that was not understood
    QMap<QString, QString> options;
    QStringList words;
};

OptionWords parseOptionWords(const QStringList& args, const QStringList& value_options);

// Opens the store `name` chooses (--store, else TRV_STORE, else the settings); false with the
// failure reported and `rc` set.
bool openChosenStore(const QString& name, SerialLedger& ledger, CliOutput& out, int* rc);
