// The tool's own update from the command line (update check, update fetch) and the maker's
// side of release signing (release keygen, release sign).
#include "cli_command.h"
#include "cli_interrupt.h"
#include "cli_progress.h"

#include "update/description_text.h"
#include "update/installed_version.h"
#include "update/release_manifest.h"
#include "update/release_signature.h"
#include "update/update_config.h"
#include "update/update_package.h"
#include "update/update_version.h"
#include "version/version.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cstdio>

namespace {

// Options of the form "--name VALUE" and the remaining words, in order.
struct ParsedArgs {
    bool ok = true;
    QString bad;
    // A flag is held here with an empty value, so callers ask contains() for flags and value() for
    // the others.
    QMap<QString, QString> options;
    QStringList words;
};

// Splits the arguments into options and plain words and stops at the first one it cannot place.
// For "--key k.txt out" with --key as a value option, options holds --key = "k.txt" and words
// holds "out". Callers must test ok first, because after a failure the rest of the line was not
// looked at.
ParsedArgs parseArgs(const QStringList& args, const QStringList& value_options, const QStringList& flags = {})
{
    ParsedArgs parsed;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Only a double dash marks an option; "-x" counts as a word, which the callers then accept
        // or refuse by the number of words.
        if (!a.startsWith(QLatin1String("--"))) {
            parsed.words << a;
            continue;
        }
        if (flags.contains(a) && !parsed.options.contains(a)) {
            parsed.options.insert(a, QString());
            continue;
        }
        // A repeated flag also ends up here: it was passed over above and is not a value option,
        // so it is refused like an unknown name, a missing value or a value option given twice.
        if (!value_options.contains(a) || i + 1 >= args.size() || parsed.options.contains(a)) {
            parsed.ok = false;
            parsed.bad = a;
            return parsed;
        }
        parsed.options.insert(a, args[++i]);
    }
    return parsed;
}

const QString NO_SERVER = QStringLiteral("no update server is set (--server, the environment variable %1, or "
                                         "the key %2 of \"%3\")");

QString noServerText()
{
    return NO_SERVER.arg(QLatin1String(UpdateConfig::SERVER_ENV), UpdateConfig::SERVER_KEY,
                         QStringLiteral("TRV470x Download Tool.ini"));
}

QString printable(const QString& text, bool keep_lines)
{
    return DescriptionText::printable(text, keep_lines);
}

// The version query on the server of the command line or the configuration; fills the JSON
// keys of a check. Returns the answer, its texts without control characters (nothing the server
// sends may steer the terminal); `error` says why it failed.
ServerVersion askServer(const QString& given, CliOutput& out, QString& error, const std::atomic<bool>* stop = nullptr)
{
    const ToolConfig& config = cliToolConfig();
    const QString url = UpdateConfig::versionUrl(config, given);
    if (url.isEmpty()) {
        error = UpdateConfig::server(config, given).isEmpty() ? noServerText()
                                                      : QStringLiteral("the update server address is not usable");
        return ServerVersion();
    }
    ServerVersion answer = UpdateVersion(config.update_limits).getServerVersion(url, stop);
    answer.description = printable(answer.description, true);
    if (!answer.ok) {
        error = QStringLiteral("no usable answer from %1").arg(url);
        return answer;
    }
    const Version own;
    out.object().insert(QStringLiteral("version"), answer.version);
    out.object().insert(QStringLiteral("url"), printable(answer.url, false));
    out.object().insert(QStringLiteral("newer"), answer.version > own.version);
    return answer;
}

int runUpdateCheck(const QStringList& args, CliOutput& out)
{
    const ParsedArgs p = parseArgs(args, {QStringLiteral("--server")});
    if (!p.ok || !p.words.isEmpty())
        return cliBadUsage(out, QStringLiteral("usage: update check [--server URL]"));
    QString error;
    const ServerVersion answer = askServer(p.options.value(QStringLiteral("--server")), out, error);
    if (!answer.ok)
        return cliFailed(out, error);
    const Version own;
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("description"), answer.description);
    out.line(QStringLiteral("current version: %1").arg(own.calcVersionStr()));
    // Shows the server's version both as formatted text and as the plain number that is compared.
    out.line(QStringLiteral("server version:  %1 (%2)").arg(own.calcVersionStr(answer.version)).arg(answer.version));
    out.line(QStringLiteral("newer:           %1").arg(answer.version > own.version ? "yes" : "no"));
    out.line(QStringLiteral("archive:         %1").arg(printable(answer.url, false)));
    if (!answer.description.isEmpty())
        out.line(QStringLiteral("description:\n%1").arg(answer.description));
    return CLI_OK;
}

int runUpdateFetch(const QStringList& args, CliOutput& out)
{
    const ParsedArgs p = parseArgs(args, {QStringLiteral("--server"), QStringLiteral("--dir"), QStringLiteral("--public-key")},
                                   {QStringLiteral("--any-version"), QStringLiteral("--downgrade")});
    if (!p.ok || !p.words.isEmpty())
        return cliBadUsage(out, QStringLiteral("usage: update fetch [--server URL] [--dir DIR] [--public-key FILE] [--any-version] [--downgrade]"));
    const PublicKeyChoice key =
        UpdateConfig::publicKey(cliToolConfig(), p.options.value(QStringLiteral("--public-key")));
    if (!key.ok)
        return cliFailed(out, key.error);
    // Ctrl-C or SIGTERM stops the request; the download then removes its ".part".
    const std::atomic<bool>& interrupted = cli_interrupt::watch();
    QString error;
    const ServerVersion answer = askServer(p.options.value(QStringLiteral("--server")), out, error, &interrupted);
    if (interrupted)
        return cliFailed(out, QStringLiteral("interrupted"));
    if (!answer.ok)
        return cliFailed(out, error);
    const Version own;
    // A downgrade takes any version; --any-version also one that is not newer, but never one
    // below the highest this tool has installed (an old release replayed).
    const bool downgrade = p.options.contains(QStringLiteral("--downgrade"));
    const bool any_version = downgrade || p.options.contains(QStringLiteral("--any-version"));
    const int highest = InstalledVersion::highest(own.version);
    if (!any_version && answer.version <= own.version)
        return cliFailed(out, QStringLiteral("the server's version %1 is not newer than this tool's %2 (--any-version fetches it anyway)")
                                  .arg(own.calcVersionStr(answer.version), own.calcVersionStr()));
    if (!downgrade && answer.version < highest)
        return cliFailed(out, QStringLiteral("the server's version %1 is older than %2, which this tool has installed already "
                                             "(--downgrade installs it anyway)")
                                  .arg(own.calcVersionStr(answer.version), own.calcVersionStr(highest)));

    const QString dir = p.options.value(QStringLiteral("--dir"));
    if (!dir.isEmpty() && !QDir().mkpath(dir))
        return cliFailed(out, QStringLiteral("cannot create %1").arg(dir));
    CliProgressBar bar;
    const UpdateVersion client(cliToolConfig().update_limits);
    const UpdateDownloadResult download =
        client.downloadServerVersion(answer.url, dir, [&bar, last = -1](qint64 size, qint64 idx) mutable {
            const int percent = size > 0 ? static_cast<int>(qMin(idx, size) * 100 / size) : 0;
            if (percent == last)
                return;  // the figures are redrawn with the bar, once per whole percent
            last = percent;
            bar.setLabel(QStringLiteral("%1 of %2 MB").arg(idx / 1048576.0, 0, 'f', 3).arg(size / 1048576.0, 0, 'f', 3));
            bar.update(size, idx);
        }, &interrupted);
    bar.finish();
    if (interrupted)
        return cliFailed(out, QStringLiteral("interrupted; nothing was kept"));
    if (!download.ok)
        return cliFailed(out, printable(QStringLiteral("download failed: %1").arg(download.error), false));
    ReleaseExpectation expect;
    expect.version = answer.version;
    expect.newer_than = any_version ? -1 : own.version;
    expect.at_least = downgrade ? -1 : highest;
    expect.limits = cliToolConfig().update_limits;
    const UnpackResult unpacked = UpdatePackage::unpackAndVerify(download.path, key.key, expect);
    if (!unpacked.ok)
        return cliFailed(out, printable(QStringLiteral("unpacking %1 failed: %2").arg(download.path, unpacked.error), false));
    QString record_error;
    if (!InstalledVersion::record(std::max(unpacked.version, own.version), &record_error))
        std::fprintf(stderr, "warning: the highest version installed is not recorded: %s\n", qUtf8Printable(record_error));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("path"), unpacked.program);
    out.line(unpacked.program);
    return CLI_OK;
}

int runUpdate(const QStringList& args, CliOutput& out)
{
    // value(0) is an empty string when no argument was given, which matches no subcommand and
    // leads to the usage text.
    const QString sub = args.value(0);
    if (sub == QLatin1String("check"))
        return runUpdateCheck(args.mid(1), out);
    if (sub == QLatin1String("fetch"))
        return runUpdateFetch(args.mid(1), out);
    return cliBadUsage(out, QStringLiteral("usage: update check|fetch [--server URL] ..."));
}

int runReleaseKeygen(const QStringList& args, CliOutput& out)
{
    // A word starting with "--" is refused, so a mistaken "release keygen --help" does not write
    // keys to a folder of that name.
    if (args.size() != 1 || args[0].startsWith(QLatin1String("--")))
        return cliBadUsage(out, QStringLiteral("usage: release keygen DIR"));
    const KeyPairFiles files = ReleaseSignature::writeKeyPair(args[0]);
    if (!files.ok)
        return cliFailed(out, files.error);
    // Only the paths of the two files are reported; the key itself does not appear in the output.
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("secret_key"), files.secret_path);
    out.object().insert(QStringLiteral("public_key"), files.public_path);
    out.line(QStringLiteral("secret key: %1 (keep it private)").arg(files.secret_path));
    out.line(QStringLiteral("public key: %1").arg(files.public_path));
    return CLI_OK;
}

int runReleaseSign(const QStringList& args, CliOutput& out)
{
    const ParsedArgs p = parseArgs(args, {QStringLiteral("--key"), QStringLiteral("--version")});
    if (!p.ok || p.words.size() != 1 || !p.options.contains(QStringLiteral("--key")) || !p.options.contains(QStringLiteral("--version")))
        return cliBadUsage(out, QStringLiteral("usage: release sign --key FILE --version N DIR (the release folder: the archive "
                                               "holds its contents at its top, or the folder itself as its one first-level folder)"));
    bool number = false;
    const int version = p.options.value(QStringLiteral("--version")).toInt(&number);
    if (!number || version < 0)
        return cliBadUsage(out, QStringLiteral("--version takes the version number the server announces, for example 24000"));
    const QString dir = p.words[0];
    if (!QFileInfo(dir).isDir())
        return cliFailed(out, QStringLiteral("%1 is not a folder (sign the release folder: its contents, or the folder itself, make the archive)").arg(dir));
    auto secret = ReleaseSignature::readKeyFile(p.options.value(QStringLiteral("--key")), ReleaseSignature::SECRET_KEY_BYTES);
    if (!secret)
        return cliFailed(out, QStringLiteral("%1 holds no secret key").arg(p.options.value(QStringLiteral("--key"))));
    const SignedRelease signed_release = ReleaseSigner::signFolder(dir, version, *secret);
    secret->fill('\0');
    if (!signed_release.ok)
        return cliFailed(out, signed_release.error);
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("manifest"), signed_release.manifest_path);
    out.object().insert(QStringLiteral("signature"), signed_release.signature_path);
    out.object().insert(QStringLiteral("program"), signed_release.manifest.program);
    out.object().insert(QStringLiteral("version"), version);
    out.object().insert(QStringLiteral("files"), int(signed_release.manifest.files.size()));
    out.line(QStringLiteral("%1 files of version %2 (program %3) signed: %4")
                 .arg(signed_release.manifest.files.size())
                 .arg(version)
                 .arg(signed_release.manifest.program, signed_release.manifest_path));
    return CLI_OK;
}

int runRelease(const QStringList& args, CliOutput& out)
{
    const QString sub = args.value(0);
    if (sub == QLatin1String("keygen"))
        return runReleaseKeygen(args.mid(1), out);
    if (sub == QLatin1String("sign"))
        return runReleaseSign(args.mid(1), out);
    return cliBadUsage(out, QStringLiteral("usage: release keygen DIR | release sign --key FILE --version N DIR"));
}

} // namespace

std::vector<CliCommand> updateCommands()
{
    return {
        {"update", "check|fetch [--server URL] [--dir DIR] [--public-key FILE] [--any-version] [--downgrade]  the tool's own update", runUpdate},
        {"release",
         "keygen DIR | sign --key FILE --version N DIR  release signing keys and the signed manifest\n"
         "                 of the release folder DIR; its archive holds DIR's contents at its top, or DIR\n"
         "                 itself as its one first-level folder (zip -r new.zip DIR). Hidden files, desktop\n"
         "                 entries and the tool's settings, secrets, stores and records are refused",
         runRelease},
    };
}
