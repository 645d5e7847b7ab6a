// A production station for the gang fault tests: one process running one gang run over every
// application-mode programmer of the simulated bus it finds (VEXASIM_SCENARIO / VEXASIM_STATE),
// on the serial store it is given. It reports on stdout, one line each, flushed at once, so that a
// test can follow it and kill it at any moment:
//
//   sites ID...                               the run started on these programmers
//   refused WHY                               the run could not start (exit 3)
//   chip SITE SEQ ok|fail RESULT SERIAL WHY   a chip's record row was written (RESULT: the row's
//                                             result word, SERIAL: its hex digits, "-" for none,
//                                             WHY: the failure's cause, "" on success)
//   site ID CHIPS FAILED running|ended        per site at the end
//   end CHIPS FAILED stopped|done             the run's total at the end
//   error TEXT                                why the run ended early (exit 1)
//
// Usage: gang_station STORE STATION MODE COUNT RESCAN_MS
//   MODE 0 or 2, COUNT chips over all sites (0: until SIGTERM), RESCAN_MS how often it looks for
//   programmers plugged in (or let go by another station) later.
// With GANG_STATION_GO set, it starts the run only once that file exists, so that a test can let
// several stations claim their programmers at the same moment.
#include "production/station.h"

#include "language/language_control.h"
#include "ledger/store_location.h"
#include "project/project_image.h"
#include "test_catalogue.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> g_stop{false};

extern "C" void onTerm(int)
{
    g_stop = true;
}

std::mutex g_out_lock;

void say(const QString& line)
{
    const std::lock_guard<std::mutex> lock(g_out_lock);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// A 1000-byte program with a rolling code starting at 0000 0000 0000.
bool makeProject(int mode, ProjectImage* project)
{
    QByteArray pg(1000, '\0');
    for (int i = 0; i < pg.size(); ++i)
        pg[i] = char((i * 7 + 3) % 251);
    project->setProjectName(QStringLiteral("Gang faults"));
    project->setNameOfChip(testcommon::chips(), QStringLiteral("TRV4710-E10"));
    project->dld_mode = mode;
    project->program_file.clear();
    project->program_file.pg_data = pg;
    project->program_file.pg_size = quint32(pg.size());
    project->program_file.pg_addr = 0;
    project->program_file.setProgramCrc();
    project->roll_en = true;
    return project->setRollCodeDatas(QStringLiteral("0000 0000 0000")).ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: gang_station STORE STATION MODE COUNT RESCAN_MS\n");
        return 2;
    }
    std::signal(SIGTERM, onTerm);

    LanguageControl language;
    language.loadLanguage();
    language.selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);

    StationOptions options;
    QString error;
    if (!store_location::parse(args[1], &options.store, &error)) {
        say(QStringLiteral("refused ") + error);
        return 3;
    }
    options.production.owner.station = args[2];
    options.production.loop = true;
    options.production.count = args[4].toInt();
    options.production.poll_ms = 5;
    options.all_devices = true;
    options.rescan_ms = args[5].toInt();

    ProjectImage project;
    if (!makeProject(args[3].toInt(), &project)) {
        say(QStringLiteral("refused the project cannot be made"));
        return 3;
    }

    const QString go = qEnvironmentVariable("GANG_STATION_GO");
    for (int waited = 0; !go.isEmpty() && !QFile::exists(go); ++waited) {
        if (waited > 60000) {
            say(QStringLiteral("refused no go file"));
            return 3;
        }
        QThread::msleep(1);
    }

    Station gang(language);
    gang.on_chip = [](const QString& site, const ProductionChip& chip) {
        const QString serial = QString(chip.row.roll_data).remove(QLatin1Char(' '));
        say(QStringLiteral("chip %1 %2 %3 %4 %5 %6")
                .arg(site)
                .arg(chip.seq)
                .arg(chip.result.ok ? QStringLiteral("ok") : QStringLiteral("fail"))
                .arg(unitResultWord(chip.row.result))
                .arg(serial.isEmpty() ? QStringLiteral("-") : serial)
                .arg(chip.result.reason_text.isEmpty() ? chip.result.reason : chip.result.reason_text));
    };
    gang.setStopFlag(&g_stop);
    if (!gang.start(project, options, &error)) {
        say(QStringLiteral("refused ") + error);
        return 3;
    }
    QStringList ids;
    for (const SiteStatus& s : gang.statuses())
        ids << s.id;
    say(QStringLiteral("sites ") + ids.join(QLatin1Char(' ')));

    const StationSummary summary = gang.wait();
    const std::vector<SiteStatus> statuses = gang.statuses();
    for (const SiteSummary& s : summary.sites) {
        bool running = false;
        for (const SiteStatus& st : statuses)
            running = running || (st.id == s.id && st.running);
        say(QStringLiteral("site %1 %2 %3 %4")
                .arg(s.id)
                .arg(s.chips)
                .arg(s.failed)
                .arg(running ? QStringLiteral("running") : QStringLiteral("ended")));
    }
    say(QStringLiteral("end %1 %2 %3")
            .arg(summary.chips)
            .arg(summary.failed)
            .arg(summary.stopped ? QStringLiteral("stopped") : QStringLiteral("done")));
    if (!summary.error.isEmpty()) {
        say(QStringLiteral("error ") + summary.error);
        return 1;
    }
    return 0;
}
