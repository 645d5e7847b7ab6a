// The serial store from the command line: "serials next", "serials reset" (the supervisor's
// set-back), "serials free" (the supervisor gives the serials of scrapped chips back) and "serials
// new" (the supervisor starts a series whose rolling code shares words with another series of the
// product), behind the store's supervisor's password, for the series of a configuration file, "record export"
// (the production record as CSV), "record summary" (counts, yield, pace, next serials) and "record
// verify" (the store's counters of the record against a count of its rows).
#include "cli_command.h"
#include "store_open.h"
#include "ledger_cli.h"
#include "supervisor_auth.h"
#include "csv_export.h"
#include "option_words.h"
#include "user_auth.h"

#include "chip/chip_type.h"
#include "ledger/production_stats.h"
#include "production_chart.h"
#include "ledger/record_csv.h"
#include "ledger/serial_ledger.h"
#include "ledger/serial_series.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "ledger/job_store.h"
#include "settings/tool_settings.h"
#include "production/ledger_burn.h"

#include <QDir>
#include <QSaveFile>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMap>

LedgerArgs parseLedgerArgs(const QStringList& args, const QStringList& value_options)
{
    return parseOptionWords(args, value_options);
}

bool openStore(const QString& name, SerialLedger& ledger, CliOutput& out, int* rc)
{
    return openChosenStore(name, ledger, out, rc);
}

// Who acts, from the command line.
CliWho whoOf(const LedgerArgs& p)
{
    return {p.options.value(QStringLiteral("--user")), p.options.value(QStringLiteral("--supervisor")),
            p.options.value(QStringLiteral("--password-file"))};
}

// The series of a configuration file; false with the failure reported.
bool seriesOfFile(const QString& file, ProjectImage& pj, SeriesKey* key, quint64* value, CliOutput& out, int* rc)
{
    // The chip list must be loaded first, as the configuration file is checked against it.
    ChipType chips;
    chips.loadChip();
    if (!pj.checkAndLoadFromConfigFile(file, chips)) {
        *rc = cliFailed(out, QStringLiteral("%1: not a usable project configuration file").arg(file));
        return false;
    }
    // Fills the key that identifies the series and the value the project file stands at. A project
    // without a serial has no series, so it stops here.
    if (!serial_series::fromProject(pj, key, value)) {
        *rc = cliFailed(out, QStringLiteral("%1: the project burns no serial (no rolling code, or a step of 0)").arg(file));
        return false;
    }
    return true;
}

namespace {

// A serial typed for the rolling code of `pj`'s series; false when it does not fit.
bool serialOfText(ProjectImage& pj, const QString& text, quint64* value)
{
    const RollTextResult r = pj.setRollCodeDatas(text);
    SeriesKey same;
    return r.ok && serial_series::fromProject(pj, &same, value);
}

int badSerial(CliOutput& out, const QString& option, const QString& text, const SeriesKey& key)
{
    return cliBadUsage(out, QStringLiteral("%1 %2 does not fit the rolling code (%3 units of %4 bytes)")
                                .arg(option, text)
                                .arg(key.len)
                                .arg(key.unit_bytes));
}

// serials free: lists the held serials of the range first, then frees them with the
// supervisor's password.
int runSerialsFree(const LedgerArgs& p, ProjectImage& pj, const SeriesKey& key, CliOutput& out)
{
    const QString from_text = p.options.value(QStringLiteral("--from"));
    const QString to_text = p.options.value(QStringLiteral("--to"));
    const QString reason = p.options.value(QStringLiteral("--reason")).trimmed();
    quint64 from = 0, to = 0;
    if (!serialOfText(pj, from_text, &from))
        return badSerial(out, QStringLiteral("--from"), from_text, key);
    if (!serialOfText(pj, to_text, &to))
        return badSerial(out, QStringLiteral("--to"), to_text, key);
    if (from > to)
        return cliBadUsage(out, QStringLiteral("--from %1 lies above --to %2").arg(from_text, to_text));
    if (reason.isEmpty())
        return cliBadUsage(out, QStringLiteral("serials free needs --reason TEXT (why the chips were scrapped)"));
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QList<HeldSerial> held;
    QString error;
    if (!ledger.heldSerials(key, from, to, &held, &error))
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    QJsonArray list;
    for (const HeldSerial& h : held) {
        QJsonObject so;
        so.insert(QStringLiteral("serial"), key.text(h.value));
        so.insert(QStringLiteral("state"), h.state);
        so.insert(QStringLiteral("station"), h.station);
        so.insert(QStringLiteral("since"), h.since);
        list.append(so);
        out.line(QStringLiteral("%1  %2  %3  %4").arg(key.text(h.value), h.state, h.station, h.since));
    }
    o.insert(QStringLiteral("held"), list);
    o.insert(QStringLiteral("store"), ledger.location().display());
    if (held.isEmpty()) {
        o.insert(QStringLiteral("ok"), true);
        o.insert(QStringLiteral("freed"), 0);
        out.line(QStringLiteral("no serial from %1 to %2 of %3 is held as used or uncertain; nothing to free")
                     .arg(key.text(from), key.text(to), key.describe()));
        return CLI_OK;
    }
    if (!out.json())
        std::fprintf(stderr, "%s\n", QStringLiteral("%1 serial(s) above are held as used or uncertain; freeing them "
                                                   "lets them be burned again")
                                         .arg(held.size())
                                         .toLocal8Bit()
                                         .constData());
    CliAuthority authority;
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("the freeing"), out, &rc, &authority))
        return rc;
    qint64 freed = 0;
    const LedgerOwner who = ledgerOwner(QString(), cliToolConfig(), QString());
    if (authority.named)
        ledger.auditNextCommit(cliAudit(authority, QStringLiteral("serials free"), key.describe(),
                                        QStringLiteral("%1 to %2 held (%3)").arg(key.text(from), key.text(to)).arg(held.size()),
                                        QStringLiteral("free"), reason));
    const bool done = ledger.freeSerials(key, from, to, reason, who, &freed, &error);
    ledger.dropAudit();
    if (!done)
        return cliFailed(out, error);
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("freed"), freed);
    out.line(QStringLiteral("%1 serial(s) of %2 freed; they are burned again before new ones").arg(freed).arg(key.describe()));
    return CLI_OK;
}

// serials take: the file's job burns in the chosen store from now on, with the supervisor's
// password of that store.
int runSerialsTake(const LedgerArgs& p, const QString& file, CliOutput& out)
{
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    const QString job = job_store::jobKey(file);
    QString remembered;
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("store"), ledger.location().display());
    o.insert(QStringLiteral("store_id"), ledger.storeId());
    if (job_store::check(ToolSettings::value(job), ledger, &remembered) == job_store::Match::Same) {
        o.insert(QStringLiteral("ok"), true);
        out.line(QStringLiteral("the job of %1 burns in %2 already").arg(file, ledger.location().display()));
        return CLI_OK;
    }
    CliAuthority authority;
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("taking the job to this store"), out,
                         &rc, &authority))
        return rc;
    if (!ToolSettings::setValue(job, job_store::entry(ledger)))
        return cliFailed(out, QStringLiteral("the tool settings cannot be written; the job is unchanged"));
    QString error;
    if (authority.named && !ledger.appendAudit(cliAudit(authority, QStringLiteral("serials take"), file, remembered,
                                                        ledger.storeId()),
                                               &error))
        return cliFailed(out, QStringLiteral("the job burns in this store now, but %1").arg(error));
    o.insert(QStringLiteral("ok"), true);
    out.line(QStringLiteral("the job of %1 burns in %2 (store %3) from now on").arg(file, ledger.location().display(),
                                                                                   ledger.storeId()));
    return CLI_OK;
}

// "serials new": the supervisor starts the file's series beside the series its rolling code
// shares words with.
int runSerialsNew(const LedgerArgs& p, const SeriesKey& key, quint64 value, CliOutput& out)
{
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QString error;
    bool overlaps = false;
    SeriesKey other;
    if (!ledger.overlapOf(key, &overlaps, &other, &error))
        return cliFailed(out, error);
    CliAuthority authority;
    if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("starting a new series"), out, &rc,
                         &authority))
        return rc;
    bool started = false;
    quint64 next = 0;
    if (authority.named)
        ledger.auditNextCommit(cliAudit(authority, QStringLiteral("serials new"), key.describe(),
                                        overlaps ? other.describe() : QString(), key.text(value)));
    const bool begun = ledger.startSeries(key, &started, &error);
    ledger.dropAudit();
    if (!begun || !ledger.peekNext(key, value, &next, &error))
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("started"), started);
    o.insert(QStringLiteral("project"), key.project);
    o.insert(QStringLiteral("chip"), key.chip);
    o.insert(QStringLiteral("next"), key.text(next));
    o.insert(QStringLiteral("store"), ledger.location().display());
    if (overlaps)
        o.insert(QStringLiteral("beside"), other.describe());
    if (!started)
        out.line(QStringLiteral("the series %1 exists already; it is unchanged").arg(key.describe()));
    else if (overlaps)
        out.line(QStringLiteral("new series %1 started beside %2").arg(key.describe(), other.describe()));
    else
        out.line(QStringLiteral("new series %1 started").arg(key.describe()));
    out.line(QStringLiteral("next serial of %1: %2").arg(key.describe(), key.text(next)));
    return CLI_OK;
}

int runSerials(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: serials next FILE.ini [--store URL] | "
                                         "serials reset FILE.ini --to VALUE [--reason TEXT] [--store URL] [WHO] | "
                                         "serials free FILE.ini --from VALUE --to VALUE --reason TEXT [--store URL] "
                                         "[WHO] | serials take FILE.ini [--store URL] [WHO] | "
                                         "serials new FILE.ini [--store URL] [WHO]; WHO: [--user NAME [--supervisor NAME]] "
                                         "[--password-file FILE] | serials define FILE.ini ... | serials show FILE.ini | "
                                         "serials import LIST.txt --for FILE.ini | serials export-unused FILE.ini -o OUT.txt");
    if (!args.isEmpty() && seriesVerb(args.first()))
        return runSeriesCommand(args, out);
    const LedgerArgs p = parseLedgerArgs(args, {QStringLiteral("--store"), QStringLiteral("--to"),
                                                QStringLiteral("--password-file"), QStringLiteral("--from"),
                                                QStringLiteral("--reason"), QStringLiteral("--user"),
                                                QStringLiteral("--supervisor")});
    if (!p.ok || p.words.size() != 2)
        return cliBadUsage(out, usage);
    const QString verb = p.words[0];
    const QString file = p.words[1];
    const bool reset = verb == QLatin1String("reset");
    const bool free = verb == QLatin1String("free");
    const bool next_only = verb == QLatin1String("next");
    const bool take = verb == QLatin1String("take");
    const bool start_new = verb == QLatin1String("new");
    auto given = [&p](const char* o) { return p.options.contains(QString::fromLatin1(o)); };
    if (!(reset || free || next_only || take || start_new) || (next_only && p.options.size() != int(given("--store"))) ||
        ((take || start_new) && (given("--to") || given("--from") || given("--reason"))) ||
        (reset && (!given("--to") || given("--from"))) ||
        (free && (!given("--from") || !given("--to") || !given("--reason"))))
        return cliBadUsage(out, usage);

    int rc = CLI_OK;
    ProjectImage pj;
    SeriesKey key;
    quint64 value = 0;
    if (!seriesOfFile(file, pj, &key, &value, out, &rc))
        return rc;
    if (free)
        return runSerialsFree(p, pj, key, out);
    if (take)
        return runSerialsTake(p, file, out);
    if (start_new)
        return runSerialsNew(p, key, value, out);
    quint64 to = 0;
    if (reset) {
        const QString text = p.options.value(QStringLiteral("--to"));
        if (!serialOfText(pj, text, &to))
            return badSerial(out, QStringLiteral("--to"), text, key);
    }
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QString error;
    quint64 continues = to;
    if (reset) {
        CliAuthority authority;
        if (!authoriseAction(ledger, whoOf(p), UserRole::Supervisor, QStringLiteral("the set-back"), out, &rc,
                             &authority))
            return rc;
        const QString reason = p.options.value(QStringLiteral("--reason")).trimmed();
        if (authority.named) {
            // What the series would have burned next is the value set back from.
            if (reason.isEmpty())
                return cliBadUsage(out, QStringLiteral("serials reset needs --reason TEXT on a store with users"));
            quint64 before = 0;
            if (!peekBurnNext(ledger, pj, QString(), &before, &error))
                return cliFailed(out, error);
            ledger.auditNextCommit(cliAudit(authority, QStringLiteral("serials reset"), key.describe(),
                                            key.text(before), key.text(to), reason));
        }
        const bool done = ledger.resetSeries(key, to, &error, &continues);
        ledger.dropAudit();
        if (!done)
            return cliFailed(out, error);
    }
    // Through the programmer's copy with offline limits, a programmer burns from its own block
    // (a programmer without one from a new block); otherwise given-back serials come first.
    const bool blocks = burnsFromProgrammerBlock(pj);
    if (reset)
        serial_series::setProjectSerial(pj, continues);
    quint64 next = 0;
    if (!peekBurnNext(ledger, pj, QString(), &next, &error))
        return cliFailed(out, error);
    QList<ProgrammerBlock> held;
    if (blocks && !ledger.programmerBlocks(key, &held, &error))
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("project"), key.project);
    o.insert(QStringLiteral("chip"), key.chip);
    o.insert(QStringLiteral("next"), key.text(next));
    o.insert(QStringLiteral("store"), ledger.location().display());
    if (reset) {
        out.line(QStringLiteral("series %1 set to continue at %2").arg(key.describe(), key.text(to)));
        if (continues != to) {
            o.insert(QStringLiteral("held_passed_over"), true);
            out.line(QStringLiteral("serials from %1 that the store holds as burned are never given out again: the series "
                                    "continues at %2 (a supervisor frees scrapped chips' serials with serials free)")
                         .arg(key.text(to), key.text(continues)));
        }
    }
    out.line(QStringLiteral("next serial of %1: %2").arg(key.describe(), key.text(next)));
    if (blocks) {
        QJsonArray programmers;
        for (const ProgrammerBlock& b : held) {
            QJsonObject po;
            po.insert(QStringLiteral("programmer"), b.programmer);
            po.insert(QStringLiteral("next"), key.text(b.first));
            po.insert(QStringLiteral("holds"), b.count);
            programmers.append(po);
            out.line(QStringLiteral("programmer %1 burns %2 next (it holds %3 serial(s) for its own burns)")
                         .arg(b.programmer, key.text(b.first))
                         .arg(b.count));
        }
        o.insert(QStringLiteral("programmers"), programmers);
    }
    return CLI_OK;
}

int runRecordExport(const LedgerArgs& p, const RecordFilter& filter, CliOutput& out)
{
    const QString target = p.options.value(QStringLiteral("-o"));
    if (target.isEmpty())
        return cliBadUsage(out, QStringLiteral("record export needs -o FILE.csv"));
    const QFileInfo info(target);
    if (info.exists() && !info.isFile())
        return cliFailed(out, QStringLiteral("%1 is not a regular file").arg(target));
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    // Written beside its place and renamed over it when complete; rows are streamed, never held.
    QSaveFile f(target);
    if (!f.open(QIODevice::WriteOnly))
        return cliFailed(out, QStringLiteral("cannot write %1: %2").arg(target, f.errorString()));
    bool written = f.write(RecordCsv::HEADER.toUtf8() + '\n') > 0;
    qint64 rows = 0;
    QString error;
    const bool read = ledger.exportRecords(filter, [&](const QByteArray& lines) {
        written = written && f.write(lines) == lines.size();
        return written;
    }, &rows, &error);
    if (!read)
        return cliFailed(out, error);
    if (!written || !f.commit())
        return cliFailed(out, QStringLiteral("cannot write %1: %2").arg(target, f.errorString()));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("rows"), rows);
    out.object().insert(QStringLiteral("path"), target);
    out.line(QStringLiteral("%1 row(s) written to %2").arg(rows).arg(target));
    return CLI_OK;
}

// The size of the PNG of record summary --chart.
const QSize CHART_SIZE(1200, 480);

int runRecordSummary(const LedgerArgs& p, const RecordFilter& filter, CliOutput& out)
{
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    ProductionQuery query;
    query.filter = filter;
    query.last_count = 0;
    query.hours = ProductionChart::HOURS;
    const QString chart_file = p.options.value(QStringLiteral("--chart"));
    if (p.options.contains(QStringLiteral("--chart"))) {
        const QFileInfo info(chart_file);
        if (info.exists() && !info.isFile())
            return cliFailed(out, QStringLiteral("%1 is not a regular file").arg(chart_file));
    }
    ProductionStats stats;
    QString error;
    if (!production_stats::collect(ledger, query, &stats, &error))
        return cliFailed(out, error);
    QList<SeriesState> series;
    if (!ledger.seriesOf(filter.project, &series, &error))
        return cliFailed(out, error);
    const QMap<QString, qint64> counts{{QStringLiteral("ok"), stats.passed},
                                       {QStringLiteral("fail"), stats.failed},
                                       {QStringLiteral("uncertain"), stats.uncertain},
                                       {QStringLiteral("stopped"), stats.stopped},
                                       {QStringLiteral("offline"), stats.offline}};
    const qint64 units = stats.total();
    const double yield = stats.yield();
    const double per_hour = stats.unitsPerHour();

    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    QJsonObject c;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        c.insert(it.key(), it.value());
    o.insert(QStringLiteral("counts"), c);
    o.insert(QStringLiteral("units"), units);
    o.insert(QStringLiteral("yield"), yield);
    o.insert(QStringLiteral("units_per_hour"), per_hour);
    QJsonArray next;
    out.line(QStringLiteral("units: %1 (ok %2, fail %3, uncertain %4, stopped %5); offline blocks %6")
                 .arg(units)
                 .arg(counts.value(QStringLiteral("ok")))
                 .arg(counts.value(QStringLiteral("fail")))
                 .arg(counts.value(QStringLiteral("uncertain")))
                 .arg(counts.value(QStringLiteral("stopped")))
                 .arg(counts.value(QStringLiteral("offline"))));
    out.line(QStringLiteral("yield: %1 %").arg(yield * 100.0, 0, 'f', 1));
    out.line(QStringLiteral("units per hour: %1").arg(per_hour, 0, 'f', 1));
    for (const SeriesState& s : series) {
        QJsonObject so;
        so.insert(QStringLiteral("project"), s.key.project);
        so.insert(QStringLiteral("chip"), s.key.chip);
        so.insert(QStringLiteral("step"), s.key.step);
        QString text;
        if (s.has_free)
            text = s.key.text(s.lowest_free);
        else if (s.started && !s.exhausted)
            text = s.key.text(s.next);
        SeriesUsage usage;
        bool exhausted = s.exhausted && !s.has_free;
        if (s.key.def.defined()) {
            // A defined series: its next serial as people read it, and how far it is used.
            quint64 count = 0, serial = 0;
            QString peek_error;
            exhausted = !ledger.peekNextSerial(s.key, 0, &count, &serial, &peek_error);
            text = exhausted ? QString() : series_definition::formOf(s.key.def, serial, s.key.bytes());
            if (!ledger.usageOf(s.key, &usage, &error))
                return cliFailed(out, error);
            so.insert(QStringLiteral("used"), qint64(usage.used));
            so.insert(QStringLiteral("uncertain"), qint64(usage.uncertain));
            so.insert(QStringLiteral("remaining"), qint64(usage.remaining));
            so.insert(QStringLiteral("total"), qint64(usage.total));
            so.insert(QStringLiteral("low"), usage.low);
        }
        so.insert(QStringLiteral("next"), text);
        so.insert(QStringLiteral("exhausted"), exhausted);
        next.append(so);
        out.line(QStringLiteral("next serial of %1: %2")
                     .arg(s.key.describe(), text.isEmpty() ? QStringLiteral("(none left)") : text));
        if (usage.known)
            out.line(QStringLiteral("  used %1, uncertain %2, remaining %3 of %4%5")
                         .arg(usage.used)
                         .arg(usage.uncertain)
                         .arg(usage.remaining)
                         .arg(usage.total)
                         .arg(usage.low ? QStringLiteral(" (warning: no more than %1 % left)").arg(s.key.def.warn_percent)
                                        : QString()));
    }
    o.insert(QStringLiteral("series"), next);
    if (!chart_file.isEmpty()) {
        ProductionChart chart;
        chart.showStats(stats);
        if (!chart.writePng(chart_file, CHART_SIZE, &error))
            return cliFailed(out, error);
        o.insert(QStringLiteral("chart"), chart_file);
        out.line(QStringLiteral("chart written to %1").arg(chart_file));
    }
    return CLI_OK;
}

// record verify: the counters of the record against a count of its rows.
int runRecordVerify(const LedgerArgs& p, CliOutput& out)
{
    int rc = CLI_OK;
    SerialLedger ledger;
    if (!openStore(p.options.value(QStringLiteral("--store")), ledger, out, &rc))
        return rc;
    QList<CounterDifference> differences;
    QString error;
    if (!ledger.verifyCounters(&differences, &error))
        return cliFailed(out, error);
    QJsonObject& o = out.object();
    QJsonArray list;
    for (const CounterDifference& d : differences) {
        QJsonObject so;
        so.insert(QStringLiteral("table"), d.table);
        so.insert(QStringLiteral("key"), d.key);
        so.insert(QStringLiteral("counted"), d.counted);
        so.insert(QStringLiteral("kept"), d.kept);
        list.append(so);
        out.line(QStringLiteral("%1 %2: the rows give %3, the counter holds %4")
                     .arg(d.table, d.key, d.counted.isEmpty() ? QStringLiteral("(no row)") : d.counted,
                          d.kept.isEmpty() ? QStringLiteral("(no counter)") : d.kept));
    }
    const bool equal = differences.isEmpty();
    o.insert(QStringLiteral("ok"), equal);
    o.insert(QStringLiteral("differences"), list);
    o.insert(QStringLiteral("store"), ledger.location().display());
    if (equal) {
        out.line(QStringLiteral("the record's counters of %1 agree with its rows").arg(ledger.location().display()));
        return CLI_OK;
    }
    out.line(QStringLiteral("%1 counter(s) of %2 differ from the record's rows").arg(differences.size()).arg(
        ledger.location().display()));
    return CLI_FAILED;
}

int runRecord(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: record export [--store URL] [--project NAME] [--since ISO-TIME] -o FILE.csv | "
                                         "record summary [--store URL] [--project NAME] [--since ISO-TIME] [--chart FILE.png] | "
                                         "record verify [--store URL]");
    const LedgerArgs p = parseLedgerArgs(args, {QStringLiteral("--store"), QStringLiteral("--project"),
                                                QStringLiteral("--since"), QStringLiteral("-o"), QStringLiteral("--chart")});
    if (!p.ok || p.words.size() != 1)
        return cliBadUsage(out, usage);
    RecordFilter filter;
    filter.project = p.options.value(QStringLiteral("--project"));
    if (p.options.contains(QStringLiteral("--since"))) {
        const QString since = p.options.value(QStringLiteral("--since"));
        filter.since = QDateTime::fromString(since, Qt::ISODateWithMs);
        if (!filter.since.isValid())
            filter.since = QDateTime::fromString(since, Qt::ISODate);
        if (!filter.since.isValid())
            return cliBadUsage(out, QStringLiteral("--since takes an ISO 8601 time (2026-05-01T08:00:00Z)"));
    }
    if (p.words[0] == QLatin1String("export") && !p.options.contains(QStringLiteral("--chart")))
        return runRecordExport(p, filter, out);
    if (p.words[0] == QLatin1String("summary") && !p.options.contains(QStringLiteral("-o")))
        return runRecordSummary(p, filter, out);
    if (p.words[0] == QLatin1String("verify") && p.options.size() == int(p.options.contains(QStringLiteral("--store"))))
        return runRecordVerify(p, out);
    return cliBadUsage(out, usage);
}

} // namespace

std::vector<CliCommand> ledgerCommands()
{
    return {
        {"serials", "next FILE.ini [--store URL] | reset FILE.ini --to VALUE [--reason TEXT]\n"
                    "                 [--store URL] [--user NAME] [--supervisor NAME] [--password-file FILE] |\n"
                    "                 free FILE.ini --from VALUE --to VALUE --reason TEXT [--store URL]\n"
                    "                 [--user NAME] [--supervisor NAME] [--password-file FILE] |\n"
                    "                 take FILE.ini [--store URL] [--user NAME] [--supervisor NAME]\n"
                    "                 [--password-file FILE] |\n"
                    "                 new FILE.ini [--store URL] [--user NAME] [--supervisor NAME]\n"
                    "                 [--password-file FILE] |\n"
                    "                 define FILE.ini [--source counter|list|random]\n"
                    "                 [--format binary|bcd|ascii-dec|ascii-hex] [--byte-order msb|lsb]\n"
                    "                 [--first V] [--last V] [--warn PERCENT] [--store URL] [WHO] |\n"
                    "                 show FILE.ini [--store URL] |\n"
                    "                 import LIST.txt --for FILE.ini [--store URL] [WHO] |\n"
                    "                 export-unused FILE.ini -o OUT.txt [--store URL]\n"
                    "                 the next serial of the file's series; set the series to continue at\n"
                    "                 VALUE; free the burned serials of scrapped chips; take the file's job\n"
                    "                 to another store; start the file's series beside a series its rolling\n"
                    "                 code shares words with; define where its serials come from and how\n"
                    "                 they are written, show it with its used and remaining serials, load a\n"
                    "                 customer's list, write the list's unused values (the supervisor's\n"
                    "                 password of the store on stdin or in the file; on a store with users, WHO\n"
                    "                 is --user NAME and that user's password, an operator's --supervisor NAME\n"
                    "                 with theirs on the next line)",
         runSerials},
        {"record", "export [--store URL] [--project NAME] [--since ISO-TIME] -o FILE.csv |\n"
                   "                 summary [--store URL] [--project NAME] [--since ISO-TIME]\n"
                   "                 [--chart FILE.png] | verify [--store URL]\n"
                   "                 the production record as CSV; counts, yield, units per hour, next serials,\n"
                   "                 and a chart of units per hour and failures by reason; the record's\n"
                   "                 counters checked against a count of its rows",
         runRecord},
    };
}
