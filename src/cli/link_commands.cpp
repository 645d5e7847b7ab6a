// Programmer commands of trv470x-cli: devices, check, read, offline, delete.
#include "cli_command.h"
#include "output_file.h"
#include "secret_input.h"

#include "project/project_define.h"
#include "vexa/vexa_device.h"
#include "vexa/vexa_normal_command_ctrl.h"

#include <QJsonArray>

namespace {

constexpr int READ_TIMEOUT_MS = 1000;
constexpr int OTP_BYTES = 4096;
constexpr int OTP_PIECE = 1024;
// Parameter of the check command: bit 7 English texts, bits 0 to 6 the chip communication rate.
constexpr int CHECK_ENGLISH = 0x80;

int badUsage(CliOutput& out, const QString& text)
{
    out.object().insert(QStringLiteral("ok"), false);
    out.error(text);
    return CLI_BAD_USAGE;
}

int failed(CliOutput& out, const QString& text)
{
    out.object().insert(QStringLiteral("ok"), false);
    out.error(text);
    return CLI_FAILED;
}

// A whole number in [lo, hi], or -1.
long long number(const QString& text, long long lo, long long hi)
{
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    return (ok && v >= lo && v <= hi) ? v : -1;
}

QString kindName(int index)
{
    if (index == VexaDevice::OBJ_DEV_IDX)
        return QStringLiteral("application");
    if (index == VexaDevice::BOOTLOADER_DEV_IDX)
        return QStringLiteral("bootloader");
    return QStringLiteral("other");
}

// Opens the first candidate that answers the check command; the application-mode firmware and
// other generations answer it, a bootloader does not.
bool openProgrammer(VexaDevice& vexa, int check_param, CheckVexaResult* check = nullptr)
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

int runDevices(const QStringList& args, CliOutput& out)
{
    if (!args.isEmpty())
        return badUsage(out, QStringLiteral("devices takes no arguments"));
    const HidFind find;
    const std::vector<HidCandidate> list = find.findListIdAndManuProductDevicePath(
        VexaDevice::VEXA2_ID_LIST, VexaDevice::VEXA_manufacturer_str, VexaDevice::VEXA_product_str);
    QJsonArray devices;
    for (const HidCandidate& c : list) {
        const QString path = QString::fromStdString(c.path);
        QJsonObject o;
        o.insert(QStringLiteral("index"), c.index);
        o.insert(QStringLiteral("kind"), kindName(c.index));
        o.insert(QStringLiteral("path"), path);
        devices.append(o);
        out.line(QStringLiteral("%1  %2").arg(kindName(c.index), -12).arg(path));
    }
    if (list.empty())
        out.line(QStringLiteral("no programmer found"));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("devices"), devices);
    return CLI_OK;
}

int runCheck(const QStringList& args, CliOutput& out)
{
    int rate = 0;
    if (args.size() == 2 && args[0] == QLatin1String("--rate")) {
        rate = static_cast<int>(number(args[1], 0, 7));
        if (rate < 0)
            return badUsage(out, QStringLiteral("--rate takes 0 to 7"));
    } else if (!args.isEmpty()) {
        return badUsage(out, QStringLiteral("usage: check [--rate 0..7]"));
    }
    VexaDevice vexa;
    CheckVexaResult c;
    if (!openProgrammer(vexa, CHECK_ENGLISH | rate, &c))
        return failed(out, QStringLiteral("no programmer answers"));
    QJsonArray models;
    QStringList model_text;
    for (std::uint16_t m : c.chip_models) {
        models.append(m);
        model_text << QString::number(m);
    }
    QJsonObject& o = out.object();
    o.insert(QStringLiteral("ok"), true);
    o.insert(QStringLiteral("hard_v"), c.hard_v);
    o.insert(QStringLiteral("soft_v"), c.soft_v);
    o.insert(QStringLiteral("chip_models"), models);
    o.insert(QStringLiteral("chip_state"), c.chip_state);
    o.insert(QStringLiteral("chip_check"), c.chip_check);
    o.insert(QStringLiteral("chip_current"), c.chip_current);
    out.line(QStringLiteral("programmer: %1").arg(QString::fromStdString(vexa.devicePath())));
    out.line(QStringLiteral("hardware version: %1").arg(c.hard_v));
    out.line(QStringLiteral("firmware version: %1").arg(c.soft_v));
    out.line(QStringLiteral("chip models: %1").arg(model_text.join(QStringLiteral(", "))));
    out.line(QStringLiteral("chip: %1").arg(c.chip_state ? QStringLiteral("connected") : QStringLiteral("none")));
    out.line(QStringLiteral("chip check: %1").arg(c.chip_check ? QStringLiteral("on") : QStringLiteral("off")));
    out.line(c.chip_current < 0 ? QStringLiteral("current: not reported")
                                : QStringLiteral("current: %1 mA").arg(c.chip_current, 0, 'f', 2));
    return CLI_OK;
}

struct ReadArea {
    const char* name;
    int chip_fun;
    int bytes;
};

const ReadArea READ_AREAS[] = {
    {"otp", VexaNormalCommandCtrl::CHIP_FUN_OTP, OTP_BYTES},
    {"eeprom", VexaNormalCommandCtrl::CHIP_FUN_EEPROM, 32},
    {"cfg0", VexaNormalCommandCtrl::CHIP_FUN_CONFIG0, 32},
    {"cfg1", VexaNormalCommandCtrl::CHIP_FUN_CONFIG1, 32},
    {"id", VexaNormalCommandCtrl::CHIP_FUN_ID, 2},
};

int runRead(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: read otp|eeprom|cfg0|cfg1|id [-o FILE]");
    if (args.size() != 1 && !(args.size() == 3 && args[1] == QLatin1String("-o") && !args[2].isEmpty()))
        return badUsage(out, usage);
    const ReadArea* area = nullptr;
    for (const ReadArea& a : READ_AREAS) {
        if (args[0] == QLatin1String(a.name))
            area = &a;
    }
    if (!area)
        return badUsage(out, usage);

    VexaDevice vexa;
    if (!openProgrammer(vexa, CHECK_ENGLISH))
        return failed(out, QStringLiteral("no programmer answers"));
    VexaBytes data;
    const int piece = area->chip_fun == VexaNormalCommandCtrl::CHIP_FUN_OTP ? OTP_PIECE : area->bytes;
    std::uint32_t addr = 0;  // OTP word address
    while (static_cast<int>(data.size()) < area->bytes) {
        const std::uint32_t param = VexaNormalCommandCtrl::chipFunReadParam(area->chip_fun, addr);
        const ReadDataResult r = vexa.doReadDataFun(VexaNormalCommandCtrl::GET_CHIP_FUN, param,
                                                    static_cast<std::uint32_t>(piece), READ_TIMEOUT_MS);
        if (!r.ok)
            return failed(out, QStringLiteral("reading %1 failed at byte %2").arg(area->name).arg(data.size()));
        data.insert(data.end(), r.data.begin(), r.data.end());
        addr += static_cast<std::uint32_t>(piece / 2);
    }
    const QString hex = QString::fromStdString(vexa_bytes::toHex(data));
    if (args.size() == 3) {
        const QByteArray raw(reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size()));
        QString error;
        if (!writeOutputFile(args[2], raw, &error))
            return failed(out, error);
        out.line(QStringLiteral("%1 bytes written to %2").arg(data.size()).arg(args[2]));
    }
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("data"), hex);
    if (area->chip_fun == VexaNormalCommandCtrl::CHIP_FUN_ID) {
        out.line(QStringLiteral("0x") +
                 QStringLiteral("%1").arg(vexa_bytes::readLe(data, 0, 2), 4, 16, QLatin1Char('0')).toUpper());
    } else if (args.size() == 1) {
        const int line_bytes = 32;
        for (int at = 0; at < static_cast<int>(data.size()); at += line_bytes)
            out.line(QStringLiteral("0x%1: %2")
                         .arg(area->chip_fun == VexaNormalCommandCtrl::CHIP_FUN_OTP ? at / 2 : at, 4, 16,
                              QLatin1Char('0'))
                         .arg(hex.mid(at * 2, line_bytes * 2)));
    }
    return CLI_OK;
}

int runOffline(const QStringList& args, CliOutput& out)
{
    const QString usage = QStringLiteral("usage: offline get [ID] | offline set ID TIMES (password on stdin)");
    if (args.isEmpty())
        return badUsage(out, usage);
    if (args[0] == QLatin1String("get") && args.size() <= 2) {
        const long long id = args.size() == 2 ? number(args[1], 0, 255) : 0;
        if (id < 0)
            return badUsage(out, QStringLiteral("ID takes 0 to 255"));
        VexaDevice vexa;
        if (!openProgrammer(vexa, CHECK_ENGLISH))
            return failed(out, QStringLiteral("no programmer answers"));
        const OfflineResult r = vexa.getProjectOffline(static_cast<std::uint8_t>(id));
        if (!r.ok)
            return failed(out, QStringLiteral("reading the offline limits failed"));
        out.object().insert(QStringLiteral("ok"), true);
        out.object().insert(QStringLiteral("times"), static_cast<qint64>(r.times));
        out.object().insert(QStringLiteral("used"), static_cast<qint64>(r.used));
        out.line(QStringLiteral("total times: %1").arg(r.times));
        out.line(QStringLiteral("used times: %1").arg(r.used));
        out.line(QStringLiteral("remaining times: %1").arg(r.times > r.used ? r.times - r.used : 0));
        return CLI_OK;
    }
    if (args[0] == QLatin1String("set") && args.size() == 3) {
        const long long id = number(args[1], 0, 255);
        const long long times = number(args[2], 0, OFFLINE_MAX_TIMES);
        if (id < 0 || times < 0)
            return badUsage(out, QStringLiteral("ID takes 0 to 255, TIMES 0 to %1").arg(OFFLINE_MAX_TIMES));
        // From standard input only: the command line shows in the process list.
        const SecretLine password = readSecretLine(QStringLiteral("the offline password"), PASSWORD_MAX_LEN);
        if (!password.ok)
            return badUsage(out, password.error);
        VexaBytes key = vexa_bytes::fromString(password.text);
        key.resize(PASSWORD_MAX_LEN, 0);
        VexaDevice vexa;
        if (!openProgrammer(vexa, CHECK_ENGLISH))
            return failed(out, QStringLiteral("no programmer answers"));
        if (!vexa.setProjectOffline(static_cast<std::uint8_t>(id), static_cast<std::uint32_t>(times), key, 0))
            return failed(out, QStringLiteral("setting the offline limits failed"));
        out.object().insert(QStringLiteral("ok"), true);
        out.line(QStringLiteral("Success!"));
        return CLI_OK;
    }
    return badUsage(out, usage);
}

int runDelete(const QStringList& args, CliOutput& out)
{
    const long long id = args.size() == 1 ? number(args[0], 0, 255) : -1;
    if (id < 0)
        return badUsage(out, QStringLiteral("usage: delete ID (0 deletes all projects)"));
    VexaDevice vexa;
    if (!openProgrammer(vexa, CHECK_ENGLISH))
        return failed(out, QStringLiteral("no programmer answers"));
    const DeleteResult r = vexa.deleteVexaProject(static_cast<std::uint8_t>(id));
    if (!r.ok)
        return failed(out, QStringLiteral("deleting failed"));
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("result"), r.result);
    out.line(r.result ? QStringLiteral("Success!")
                      : QStringLiteral("No project program exists, no need to delete!"));
    return CLI_OK;
}

} // namespace

std::vector<CliCommand> linkCommands()
{
    return {
        {"devices", "list the candidate programmers and their kinds", runDevices},
        {"check", "[--rate 0..7]  versions, chip state and current", runCheck},
        {"read", "otp|eeprom|cfg0|cfg1|id [-o FILE]  read the chip back", runRead},
        {"offline", "get [ID] | set ID TIMES  offline limits (password on stdin)", runOffline},
        {"delete", "ID  delete a stored project (0: all)", runDelete},
    };
}
