// trv470x-cli: the headless companion of the download tool, on the same core library.
#include "arguments.h"
#include "cli_command.h"
#include "platform/platform.h"
#include "version/version.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::vector<CliCommand> allCommands()
{
    std::vector<CliCommand> all = linkCommands();
    const std::vector<CliCommand> project = projectCommands();
    all.insert(all.end(), project.begin(), project.end());
    const std::vector<CliCommand> firmware = firmwareCommands();
    all.insert(all.end(), firmware.begin(), firmware.end());
    const std::vector<CliCommand> update = updateCommands();
    all.insert(all.end(), update.begin(), update.end());
    const std::vector<CliCommand> unlock = unlockCommands();
    all.insert(all.end(), unlock.begin(), unlock.end());
    const std::vector<CliCommand> download = downloadCommands();
    all.insert(all.end(), download.begin(), download.end());
    const std::vector<CliCommand> ledger = ledgerCommands();
    all.insert(all.end(), ledger.begin(), ledger.end());
    const std::vector<CliCommand> users = userCommands();
    all.insert(all.end(), users.begin(), users.end());
    return all;
}

void printHelp()
{
    std::printf("Usage: trv470x-cli [--json] COMMAND [ARGS...]\n"
                "       trv470x-cli --help | --version\n\n"
                "Commands:\n");
    for (const CliCommand& c : allCommands())
        std::printf("  %-14s %s\n", c.name, c.usage);
    std::printf("\nOptions:\n"
                "  --json         print one JSON object instead of text\n"
                "  --help         this help; after a command, that command's usage\n"
                "  --version      the tool's name and version\n\n"
                "Download modes (a project's own, or download --mode):\n"
                "  0  store the project in the programmer, then the programmer burns the chip\n"
                "  1  only store the project in the programmer, which then burns chips without\n"
                "     the computer (offline)\n"
                "  2  burn the chip straight from the computer through the programmer; nothing\n"
                "     is stored in the programmer\n\n"
                "Exit status: 0 success, 1 failure, 2 bad usage.\n");
}

// The usage of one command: as text, or under --json as the object's "usage".
int commandHelp(bool json, const CliCommand& c)
{
    const QString usage = QStringLiteral("trv470x-cli [--json] %1 %2").arg(QLatin1String(c.name), QString::fromUtf8(c.usage));
    CliOutput out(json);
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("usage"), usage);
    out.line(QStringLiteral("Usage: ") + usage);
    out.finish();
    return CLI_OK;
}

// A usage error found before any command ran: the message (and under --json the object with
// "ok" false), exit status 2.
int usageError(bool json, const QString& text)
{
    CliOutput out(json);
    out.object().insert(QStringLiteral("ok"), false);
    out.error(text);
    out.finish();
    return CLI_BAD_USAGE;
}

int run(QStringList args)
{
    bool json = false;
    if (args.removeAll(QStringLiteral("--json")) > 0)
        json = true;

    if (args.isEmpty())
        return json ? usageError(json, QStringLiteral("no command given (see --help)"))
                    : (printHelp(), int(CLI_BAD_USAGE));
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        printHelp();
        return CLI_OK;
    }
    if (args.first() == QLatin1String("--version")) {
        const Version version;
        std::printf("%s\n", version.getName().toUtf8().constData());
        return CLI_OK;
    }

    const QString name = args.takeFirst();
    for (const CliCommand& c : allCommands()) {
        if (name == QLatin1String(c.name)) {
            if (args.contains(QStringLiteral("--help")))
                return commandHelp(json, c);
            CliOutput out(json);
            const int rc = c.run(args, out);
            out.finish();
            return rc;
        }
    }
    return usageError(json, QStringLiteral("unknown command '%1' (see --help)").arg(name));
}

} // namespace

// A chart (record summary --chart) is drawn with widgets' styles: it needs a QApplication, which
// every other command does without.
static bool drawsChart(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--chart") == 0)
            return true;
    return false;
}

int main(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> app;
    if (drawsChart(argc, argv)) {
        // A PNG needs no display: offscreen unless a platform is named.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // A reader that went away makes the output fail below instead of ending the process.
    platform::ignoreBrokenPipe();
    const int rc = run(decodeArguments());
    // Output that did not reach standard output (a full disk, a closed pipe) is no success. A
    // reader that went away after reading what it wanted (`| head`) is no error worth a word.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        if (!platform::stdoutReaderGone() && !standardOutputFailureTold())
            std::fputs("error: cannot write standard output\n", stderr);
        return rc == CLI_OK ? int(CLI_FAILED) : rc;
    }
    return rc;
}
