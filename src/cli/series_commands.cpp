// The definition of a file's series from the command line: "serials define" (the supervisor sets
// its source, format and range), "serials show" (the definition and how far the series is used),
// "serials import" (a customer's list, behind the supervisor's password), "serials data-import"
// (data of single units, the same way) and "serials export-unused" (what a list series has left).
#include "cli_command.h"
#include "ledger_cli.h"
#include "output_file.h"

#include "fun/regular_file.h"
#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "project/project_image.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>

namespace {

// Defines, shows, fills and exports the serial series that belongs to a project file.
// runSeriesCommand checks the options against the verb, gets the series key from the project file
// and calls one handler, which opens the SerialLedger for itself. Changes follow a fixed order:
// read what the store has, obtain the supervisor's authority, prepare the audit entry, make the
// change, drop the entry. After a change showSeries prints the state read back from the store, so
// define and the two imports end with the same report as show.
const QString USAGE = QStringLiteral(
    "usage: serials define FILE.ini [--source counter|list|random] [--format binary|bcd|ascii-dec|ascii-hex] "
    "[--byte-order msb|lsb] [--first V] [--last V] [--warn PERCENT] [--store URL] [WHO] | "
    "serials show FILE.ini [--store URL] | serials import LIST.txt --for FILE.ini [--store URL] [WHO] | "
    "serials data-import DATA.csv --for FILE.ini [--store URL] [WHO] | "
    "serials export-unused FILE.ini -o OUT.txt [--store URL]; WHO: [--user NAME [--supervisor NAME]] "
    "[--password-file FILE]");

// Needs key.def filled in, which showSeries does from the store beforehand. A list has no bounds
// worth printing, so its count is given; other sources show first and last in the form of the
// series, at the width of key.bytes().
QString rangeText(const SeriesKey& key)
{
    const SeriesDefinition& d = key.def;
    if (d.source == SerialSource::List)
        return QStringLiteral("%1 value(s) listed").arg(d.list_count);
    return QStringLiteral("%1\u2013%2").arg(series_definition::formOf(d, d.first, key.bytes()),
                                            series_definition::formOf(d, d.last, key.bytes()));
}

// A definition as `define` changes it: what the store has, with the options given.
bool definitionFromOptions(const LedgerArgs& p, const SeriesKey& key, SeriesDefinition* def, QString* bad)
{
    // Copied before the defaults below overwrite def, because the rule for --last further down
    // asks whether the store had a range of its own.
    const SeriesDefinition was = *def;
    // A series defined for the first time starts as a counter from 0 to the largest value of the
    // key; the options then change that. An existing definition keeps what is not mentioned.
    if (!def->defined()) {
        def->source = SerialSource::Counter;
        def->first = 0;
        def->last = key.maxValue();
    }
    // value() cannot tell an absent option from an empty one, so given is asked first in the
    // checks below.
    const auto option = [&p](const char* name) { return p.options.value(QString::fromLatin1(name)); };
    const auto given = [&p](const char* name) { return p.options.contains(QString::fromLatin1(name)); };
    // The classic source is a word sourceFromWord may know, but it is not open to choice here, so
    // it is refused with the unknown words. The parser writes straight into def, so after a false
    // return the caller must discard def.
    if (given("--source") && (!series_definition::sourceFromWord(option("--source"), &def->source) ||
                              def->source == SerialSource::Classic)) {
        *bad = QStringLiteral("--source takes counter, list or random");
        return false;
    }
    if (given("--format") && !series_definition::formatFromWord(option("--format"), &def->format)) {
        *bad = QStringLiteral("--format takes binary, bcd, ascii-dec or ascii-hex");
        return false;
    }
    if (given("--byte-order")) {
        const QString order = option("--byte-order");
        if (order != QLatin1String("msb") && order != QLatin1String("lsb")) {
            *bad = QStringLiteral("--byte-order takes msb or lsb");
            return false;
        }
        // Reached only for msb or lsb, so the comparison with lsb settles both; without the option
        // the stored order stays.
        def->lsb_first = order == QLatin1String("lsb");
    }
    // Both bounds share one parser and differ only in the field they are written to. Their order
    // is not compared here; that is left to series_definition::check.
    for (const char* name : {"--first", "--last"}) {
        if (!given(name))
            continue;
        quint64 v = 0;
        if (!series_definition::parseNumber(option(name), &v)) {
            *bad = QStringLiteral("%1 takes a number in decimal, or hexadecimal with 0x").arg(QLatin1String(name));
            return false;
        }
        (QLatin1String(name) == QLatin1String("--first") ? def->first : def->last) = v;
    }
    // A range never given is the whole of what the format holds in the rolling code; a range the
    // store has stays as it is (a format it does not fit is refused).
    const bool had_range = was.defined() && was.source != SerialSource::List;
    // The smaller of two limits wins: if the key could hold 65535 but the format only 9999, last
    // becomes 9999. An explicit --last is not touched, even when it is too large, so that the
    // check refuses it openly.
    if (!given("--last") && !had_range && def->source != SerialSource::List)
        def->last = std::min(key.maxValue(), series_definition::formatMax(def->format, key.bytes()));
    if (given("--warn")) {
        bool ok = false;
        // toInt gives 0 for text that is no number, which would pass the range test, so ok has to
        // be looked at as well.
        const int w = option("--warn").toInt(&ok);
        if (!ok || w < 0 || w > 100) {
            *bad = QStringLiteral("--warn takes a percentage from 0 to 100");
            return false;
        }
        def->warn_percent = w;
    }
    return true;
}

// The definition and the usage into the output; false with the failure reported.
int showSeries(SerialLedger& ledger, const SeriesKey& file_key, quint64 project_value, CliOutput& out)
{
    QString error;
    // The caller's key is constant, so the definition is put into a copy; d below refers into that
    // copy and follows it.
    SeriesKey key = file_key;
    SeriesUsage usage;
    // Both reads come before the first line of output, so a store that fails here leaves no
    // half-printed report.
    if (!ledger.definitionOf(file_key, &key.def, &error) || !ledger.usageOf(file_key, &usage, &error))
        return cliFailed(out, error);
    const SeriesDefinition& d = key.def;
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("project"), key.project);
    o.insert(QStringLiteral("chip"), key.chip);
    o.insert(QStringLiteral("source"), series_definition::sourceWord(d.source));
    o.insert(QStringLiteral("store"), ledger.location().display());
    out.line(QStringLiteral("series %1").arg(key.describe()));
    // A series without a definition has no format, range or usage counts to report, so those keys
    // are missing from its JSON; the next serial is still given below.
    if (!d.defined()) {
        out.line(QStringLiteral("source: classic rolling code (a binary counter over its width; serials define sets "
                                "another)"));
    } else {
        o.insert(QStringLiteral("format"), series_definition::formatWord(d.format));
        o.insert(QStringLiteral("byte_order"), d.lsb_first ? QStringLiteral("lsb") : QStringLiteral("msb"));
        o.insert(QStringLiteral("warn_percent"), d.warn_percent);
        out.line(QStringLiteral("source: %1, format: %2%3").arg(series_definition::sourceWord(d.source),
                                                                 series_definition::formatWord(d.format),
                                                                 d.lsb_first ? QStringLiteral(", least significant byte first")
                                                                             : QString()));
        // A list reports how many values it holds, other sources their two bounds, so a JSON
        // reader has to look at source to know which keys to expect.
        if (d.source == SerialSource::List) {
            o.insert(QStringLiteral("listed"), d.list_count);
        } else {
            o.insert(QStringLiteral("first"), series_definition::formOf(d, d.first, key.bytes()));
            o.insert(QStringLiteral("last"), series_definition::formOf(d, d.last, key.bytes()));
        }
        out.line(QStringLiteral("range: %1").arg(rangeText(key)));
        // The counts are cast because QJsonValue has no constructor for unsigned integers. The
        // free count appears in the text as "given back".
        const QJsonObject counts{{QStringLiteral("total"), qint64(usage.total)},
                                 {QStringLiteral("used"), qint64(usage.used)},
                                 {QStringLiteral("uncertain"), qint64(usage.uncertain)},
                                 {QStringLiteral("reserved"), qint64(usage.reserved)},
                                 {QStringLiteral("free"), qint64(usage.free)},
                                 {QStringLiteral("remaining"), qint64(usage.remaining)}};
        o.insert(QStringLiteral("usage"), counts);
        out.line(QStringLiteral("used %1, uncertain %2, reserved %3, given back %4; remaining %5 of %6")
                     .arg(usage.used)
                     .arg(usage.uncertain)
                     .arg(usage.reserved)
                     .arg(usage.free)
                     .arg(usage.remaining)
                     .arg(usage.total));
        // The flag is in the JSON whether true or false; the text has a line only when the warning
        // applies.
        o.insert(QStringLiteral("low"), usage.low);
        if (usage.low)
            out.line(QStringLiteral("warning: no more than %1 % of the series is left").arg(d.warn_percent));
    }
    qint64 with_data = 0;
    if (!ledger.unitDataCount(file_key, &with_data, &error))
        return cliFailed(out, error);
    // Goes out even when it is 0, while the text line is left out then.
    o.insert(QStringLiteral("serials_with_data"), with_data);
    if (with_data > 0)
        out.line(QStringLiteral("data of single units: %1 serial(s) have data of their own").arg(with_data));
    quint64 count = 0, serial = 0;
    // No next serial is an answer, not a failure of the command: next becomes null, exhausted
    // true, the reason goes into the text line and the exit code stays CLI_OK. A script therefore
    // has to look at exhausted.
    if (!ledger.peekNextSerial(file_key, project_value, &count, &serial, &error)) {
        o.insert(QStringLiteral("next"), QJsonValue());
        o.insert(QStringLiteral("exhausted"), true);
        out.line(QStringLiteral("next serial: none (%1)").arg(error));
        return CLI_OK;
    }
    // For a defined series unitsOf turns the serial into the value stored in the chip; for the
    // classic rolling code the serial is that value already.
    const quint64 units = d.defined() ? key.unitsOf(d, serial) : serial;
    // next is the serial as people read it, next_stored the same serial as the key writes its
    // stored value. For a classic series both come from key.text and are equal, which is why the
    // text line shows only one.
    o.insert(QStringLiteral("next"), d.defined() ? series_definition::formOf(d, serial, key.bytes()) : key.text(serial));
    o.insert(QStringLiteral("next_stored"), key.text(units));
    o.insert(QStringLiteral("exhausted"), false);
    out.line(d.defined() ? QStringLiteral("next serial: %1 (%2)").arg(series_definition::formOf(d, serial, key.bytes()),
                                                                      key.text(units))
                         : QStringLiteral("next serial: %1").arg(key.text(serial)));
    return CLI_OK;
}

// Works through the options and the check before asking for authority, so a mistake in the command
// line or an impossible range does not cost the supervisor a password entry.
int runDefine(const LedgerArgs& p, const SeriesKey& key, quint64 value, CliOutput& out)
{
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QString error;
    SeriesDefinition def;
    if (!ledger.definitionOf(key, &def, &error))
        return cliFailed(out, error);
    QString bad;
    // A word or number that cannot be parsed is bad usage; a definition that parses but does not
    // fit the series fails below with CLI_FAILED.
    if (!definitionFromOptions(p, key, &def, &bad))
        return cliBadUsage(out, bad);
    QString why;
    const SeriesDefinition old_def = def;
    // The key's width and step are part of the check, so the same definition can be good for one
    // project file and refused for another.
    if (!series_definition::check(def, key.bytes(), key.step, &why))
        return cliFailed(out, QStringLiteral("the series %1 cannot be defined so: %2").arg(key.project, why));
    const QString before = series_definition::auditText(old_def);
    CliAuthority authority;
    // authoriseAction reports its own failure and puts the exit code into rc, so nothing is added
    // here.
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("defining the series"), out, &rc,
                         &authority))
        return rc;
    // Only an authority with a name attached leaves an audit entry. It has to be prepared before
    // defineSeries, since it goes with the next commit.
    if (authority.named)
        ledger.auditNextCommit(
            cliAudit(authority, QStringLiteral("serials define"), key.describe(), before, series_definition::auditText(def)));
    const bool defined = ledger.defineSeries(key, def, &error);
    // Runs on success and failure alike, before the result is looked at, so an entry prepared for
    // this change is not left waiting for a later commit of this ledger.
    ledger.dropAudit();
    if (!defined)
        return cliFailed(out, error);
    out.line(QStringLiteral("series %1 defined").arg(key.project));
    // Reads the series again instead of printing def, so the report shows what the store holds.
    return showSeries(ledger, key, value, out);
}

// What an import reads: the series of the file given with --for and the lines of the file
// imported; then `ledger` is opened on the store. False with the failure reported.
struct ImportInput {
    // Kept beside the key because the data import needs the project again to work out its area.
    ProjectImage pj;
    SeriesKey key;
    quint64 value = 0;
    QStringList lines;
};

// The store is opened last, so an unreadable project or import file is reported without touching
// it. On false, rc holds the exit code, and in may be filled only in part.
bool readImport(const LedgerArgs& p, ImportInput* in, SerialLedger& ledger, CliOutput& out, int* rc)
{
    if (!seriesOfFile(p.options.value(QStringLiteral("--for")), in->pj, &in->key, &in->value, out, rc))
        return false;
    QByteArray bytes;
    QString error;
    // The limit is 2 to the power of 30 bytes, or 1 GiB; the cast makes the shift happen in 64
    // bits.
    if (!readRegularFile(p.words[1], qint64(1) << 30, &bytes, &error)) {
        *rc = cliFailed(out, error);
        return false;
    }
    // Lines are split at the line feed alone: a carriage return stays at the end of its line, and
    // a file that ends in a line feed yields a last, empty line. No line is dropped, so positions
    // match those in the file.
    in->lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    return openStore(p.options.value(QStringLiteral("--store")), ledger, out, rc);
}

// The lines an import refused, each named with `what` of it (its "text" or "serial").
int refusedImport(const QString& file, const QList<ListRefusal>& refused, const QString& what, const QString& error,
                  CliOutput& out)
{
    // The refusals go out twice: as an array under "refused" for scripts, and as "file:line: text:
    // reason" lines in the manner of a compiler.
    QJsonArray rows;
    for (const ListRefusal& r : refused) {
        rows.append(QJsonObject{{QStringLiteral("line"), r.line}, {what, r.text}, {QStringLiteral("why"), r.why}});
        out.line(QStringLiteral("%1:%2: %3: %4").arg(file).arg(r.line).arg(r.text, r.why));
    }
    out.object().insert(QStringLiteral("refused"), rows);
    return cliFailed(out, QStringLiteral("%1; nothing was imported").arg(error));
}

// Takes only a series already defined as a list. That is tested before authority is asked for, so
// the supervisor is not troubled for an import that cannot happen.
int runImport(const LedgerArgs& p, CliOutput& out)
{
    const QString list_file = p.words[1];
    int rc = CLI_OK;
    ImportInput in;
    SerialLedger ledger;
    if (!readImport(p, &in, ledger, out, &rc))
        return rc;
    const SeriesKey& key = in.key;
    QString error;
    SeriesDefinition def;
    if (!ledger.definitionOf(key, &def, &error))
        return cliFailed(out, error);
    if (def.source != SerialSource::List)
        return cliFailed(out, QStringLiteral("the series %1 is no list series (serials define %2 --source list first)")
                                  .arg(key.project, p.options.value(QStringLiteral("--for"))));
    CliAuthority authority;
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("importing a list of serials"), out,
                         &rc, &authority))
        return rc;
    // The entry records how many values the list had before and the bare name of the imported
    // file, without its directory.
    if (authority.named)
        ledger.auditNextCommit(cliAudit(authority, QStringLiteral("serials import"), key.describe(),
                                        QStringLiteral("%1 value(s)").arg(def.list_count),
                                        QFileInfo(list_file).fileName()));
    qint64 imported = 0;
    QList<ListRefusal> refused;
    // refused is filled by the import and matters only when it returns false; refusedImport then
    // prints it.
    const bool took = ledger.importList(key, in.lines, &imported, &refused, &error);
    ledger.dropAudit();
    if (!took)
        return refusedImport(list_file, refused, QStringLiteral("text"), error, out);
    out.object().insert(QStringLiteral("imported"), imported);
    out.line(QStringLiteral("%1 value(s) of %2 imported into the list of %3").arg(imported).arg(list_file, key.project));
    return showSeries(ledger, key, in.value, out);
}

// Like the list import but with no test of the source, so data can be given for a counter, random
// or classic series too.
int runDataImport(const LedgerArgs& p, CliOutput& out)
{
    const QString data_file = p.words[1];
    int rc = CLI_OK;
    ImportInput in;
    SerialLedger ledger;
    if (!readImport(p, &in, ledger, out, &rc))
        return rc;
    const SeriesKey& key = in.key;
    QString error;
    CliAuthority authority;
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("importing data of single units"), out,
                         &rc, &authority))
        return rc;
    // Counted before the import because the audit entry states the number of serials that had data
    // until now.
    qint64 before = 0;
    if (!ledger.unitDataCount(key, &before, &error))
        return cliFailed(out, error);
    if (authority.named)
        ledger.auditNextCommit(cliAudit(authority, QStringLiteral("serials data-import"), key.describe(),
                                        QStringLiteral("%1 serial(s) with data").arg(before),
                                        QFileInfo(data_file).fileName()));
    qint64 imported = 0;
    QList<ListRefusal> refused;
    // The area for the data is derived from the project file given with --for, so the rows are
    // judged against that project.
    const bool took = ledger.importUnitData(key, unit_data::areaOf(in.pj), in.lines, &imported, &refused, &error);
    ledger.dropAudit();
    if (!took)
        return refusedImport(data_file, refused, QStringLiteral("serial"), error, out);
    out.object().insert(QStringLiteral("imported"), imported);
    out.line(QStringLiteral("%1 row(s) of %2 imported as data of single units of %3").arg(imported).arg(data_file, key.project));
    return showSeries(ledger, key, in.value, out);
}

// Reads the store without asking for a supervisor, as nothing in it is changed.
int runExportUnused(const LedgerArgs& p, const SeriesKey& key, CliOutput& out)
{
    const QString target = p.options.value(QStringLiteral("-o"));
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QString error;
    SeriesDefinition def;
    QList<quint64> unused;
    // The definition is needed as well as the values, because the numbers are written in the
    // format of the series.
    if (!ledger.definitionOf(key, &def, &error) || !ledger.unusedValues(key, &unused, &error))
        return cliFailed(out, error);
    // The file opens with one "#" line naming the project, followed by one serial per line in the
    // order unusedValues returned them. A series with nothing left gives a file with the heading
    // alone.
    QByteArray data = QStringLiteral("# the unused serials of %1, in the order they are burned\n").arg(key.project).toUtf8();
    for (const quint64 v : unused)
        data += series_definition::formOf(def, v, key.bytes()).toUtf8() + '\n';
    // The success keys are set only after the write has worked.
    if (!writeOutputFile(target, data, &error))
        return cliFailed(out, error);
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("unused"), qint64(unused.size()));
    out.object().insert(QStringLiteral("file"), target);
    out.line(QStringLiteral("%1 unused serial(s) of %2 written to %3").arg(unused.size()).arg(key.project, target));
    return CLI_OK;
}

} // namespace

// Tells which verbs belong to runSeriesCommand. A new verb has to be added here, to the option
// lists and to the dispatch there.
bool seriesVerb(const QString& verb)
{
    return verb == QLatin1String("define") || verb == QLatin1String("show") || verb == QLatin1String("import") ||
           verb == QLatin1String("data-import") || verb == QLatin1String("export-unused");
}

// Options are checked twice: the parser is given those of all the verbs together, and a second
// pass keeps only the ones the verb can use.
int runSeriesCommand(const QStringList& args, CliOutput& out)
{
    const LedgerArgs p = parseLedgerArgs(
        args, {QStringLiteral("--store"), QStringLiteral("--password-file"), QStringLiteral("--source"),
               QStringLiteral("--format"), QStringLiteral("--byte-order"), QStringLiteral("--first"),
               QStringLiteral("--last"), QStringLiteral("--warn"), QStringLiteral("--for"), QStringLiteral("-o"),
               QStringLiteral("--user"), QStringLiteral("--supervisor")});
    // Exactly two words are expected: the verb, then the file it works on.
    if (!p.ok || p.words.size() != 2)
        return cliBadUsage(out, USAGE);
    const QString verb = p.words[0];
    QStringList allowed{QStringLiteral("--store")};
    if (verb == QLatin1String("define"))
        allowed << QStringLiteral("--password-file") << QStringLiteral("--source") << QStringLiteral("--format")
                << QStringLiteral("--byte-order") << QStringLiteral("--first") << QStringLiteral("--last")
                << QStringLiteral("--warn") << QStringLiteral("--user") << QStringLiteral("--supervisor");
    else if (verb == QLatin1String("import") || verb == QLatin1String("data-import"))
        allowed << QStringLiteral("--password-file") << QStringLiteral("--for") << QStringLiteral("--user")
                << QStringLiteral("--supervisor");
    else if (verb == QLatin1String("export-unused"))
        allowed << QStringLiteral("-o");
    // Without this pass "serials show FILE.ini --first 5" would be accepted and the option
    // ignored; it gets the usage text instead.
    for (auto it = p.options.cbegin(); it != p.options.cend(); ++it)
        if (!allowed.contains(it.key()))
            return cliBadUsage(out, USAGE);
    if (((verb == QLatin1String("import") || verb == QLatin1String("data-import")) &&
         !p.options.contains(QStringLiteral("--for"))) ||
        (verb == QLatin1String("export-unused") && !p.options.contains(QStringLiteral("-o"))))
        return cliBadUsage(out, USAGE);
    // Both imports leave before seriesOfFile below, because their second word is the list or data
    // file; their project comes from --for.
    if (verb == QLatin1String("import"))
        return runImport(p, out);
    if (verb == QLatin1String("data-import"))
        return runDataImport(p, out);
    int rc = CLI_OK;
    ProjectImage pj;
    SeriesKey key;
    quint64 value = 0;
    // For the remaining verbs the second word is the project file, which yields the key and the
    // project's own rolling-code value.
    if (!seriesOfFile(p.words[1], pj, &key, &value, out, &rc))
        return rc;
    if (verb == QLatin1String("define"))
        return runDefine(p, key, value, out);
    if (verb == QLatin1String("export-unused"))
        return runExportUnused(p, key, out);
    // Of the verbs seriesVerb accepts, only show is left here.
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    return showSeries(ledger, key, value, out);
}
