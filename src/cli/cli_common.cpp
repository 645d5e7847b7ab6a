// Pieces shared by the sub-commands: failure statuses, opening the programmer, the string table.
#include "cli_command.h"

#include "language/language_control.h"
#include "ledger/unit_record.h"
#include "settings/tool_config.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_device.h"

// Filled in text mode too, where finish() prints nothing; under --json the "ok" entry makes the
// object non-empty, so finish() prints it even after a series.
int cliBadUsage(CliOutput& out, const QString& text)
{
    out.object().insert(QStringLiteral("ok"), false);
    out.error(text);
    return CLI_BAD_USAGE;
}

int cliFailed(CliOutput& out, const QString& text)
{
    out.object().insert(QStringLiteral("ok"), false);
    out.error(text);
    return CLI_FAILED;
}

void insertChecksum(QJsonObject& obj, const QString& key, quint32 crc)
{
    obj.insert(key, pgCrcText(crc));
    // Widened to qint64 so that a checksum with its top bit set stays positive: 0xFFFFFFFF becomes
    // 4294967295, and 0x000063C4 becomes 25540.
    obj.insert(key + QStringLiteral("_value"), qint64(crc));
}

// Since -1 also means failure, `lo` must be 0 or more for callers to tell the two apart: with the
// range 1 to 10, "0", "11" and "x" all give -1.
long long cliNumber(const QString& text, long long lo, long long hi)
{
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    return (ok && v >= lo && v <= hi) ? v : -1;
}

// Walks the candidates until the search returns 0. Only codes 1 and 3 are sent the check command;
// after other codes, or no answer, the next candidate is tried. On success the device stays open,
// and `check` is written only then.
bool openProgrammer(VexaDevice& vexa, int check_param, CheckVexaResult* check)
{
    int code = vexa.findAndOpenDevice();
    while (code != 0) {
        if (code == 1 || code == 3) {
            const CheckVexaResult c = vexa.checkVexa({static_cast<std::uint8_t>(check_param)});
            if (c.ret) {
                if (check)
                    *check = c;
                return true;
            }
        }
        code = vexa.checkOpenNextFindedDevice();
    }
    vexa.close();
    return false;
}

bool takeDeviceOption(QStringList& args, QString* device, QString* error)
{
    device->clear();
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] != QLatin1String("--device"))
            continue;
        // A non-empty `device` marks an earlier --device, which works because blank IDs are
        // refused here.
        if (i + 1 >= args.size() || args[i + 1].trimmed().isEmpty() || !device->isEmpty()) {
            *error = QStringLiteral("--device takes one programmer's ID (see the command devices)");
            return false;
        }
        *device = args[i + 1].trimmed();
        args.erase(args.begin() + i, args.begin() + i + 2);
        // The erase moved the next argument into slot i, so the index steps back: in "a --device X
        // b", b lands at 1 and is looked at next.
        --i;
    }
    return true;
}

// Scans afresh, after the failed open, to tell a claimed programmer from a silent or absent one;
// `device` may match the ID or the path.
QString programmerMissing(const QString& device)
{
    if (device.isEmpty())
        return QStringLiteral("no programmer answers");
    for (const ProgrammerInfo& p : scanProgrammers(false)) {
        if (p.identity.id != device && p.identity.path != device)
            continue;
        if (p.claimed)
            return QStringLiteral("programmer %1 is in use by another site or program").arg(device);
        return QStringLiteral("programmer %1 does not answer (another program may be using it)").arg(device);
    }
    return QStringLiteral("programmer %1 not found (see the command devices)").arg(device);
}

bool openProgrammerOn(VexaDevice& vexa, const QString& device, int check_param, CheckVexaResult* check, QString* why)
{
    // Bound before the search, because openProgrammer() takes no device of its own.
    vexa.bindTo(device);
    if (openProgrammer(vexa, check_param, check))
        return true;
    *why = programmerMissing(device);
    return false;
}

const ToolConfig& cliToolConfig()
{
    static const ToolConfig config = ToolConfig::read();
    return config;
}

const LanguageControl& cliLanguage()
{
    static const LanguageControl* language = [] {
        // Never deleted, so the returned reference stays valid until the process ends.
        auto* l = new LanguageControl;
        l->loadLanguage();
        l->selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
        return l;
    }();
    return *language;
}
