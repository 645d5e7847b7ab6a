// Programmer firmware commands of trv470x-cli: update (the same flow as the window's, without its
// questions: running the command is the operator's consent) and export of the firmware file.
#include "cli_command.h"
#include "cli_progress.h"

#include "firmware/vexa_firmware_file.h"
#include "firmware/vexa_firmware_update.h"
#include "fun/function.h"
#include "res/res_control.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <QFileInfo>
#include <QJsonArray>

#include <cstdio>

namespace {

// Bits of the check command's parameter: English texts, communication rate index 0.
constexpr std::uint8_t CHECK_PARAM = 0x80;

// Copies the carried version into the plain list of numbers that exportFirmware is given.
std::vector<int> carriedVersion()
{
    const auto& v = Version().vexa_version;
    return std::vector<int>(v.begin(), v.end());
}

// The order is fixed: hard_v, soft_v, then the chip models. With hard_v 2, soft_v 15 and models 3
// and 4 the list is {2, 15, 3, 4}. The restarted callback hands this list to the updater, so a
// changed order would change what the updater sees as the reported version.
std::vector<int> versionList(const CheckVexaResult& c)
{
    std::vector<int> list{c.hard_v, c.soft_v};
    list.insert(list.end(), c.chip_models.begin(), c.chip_models.end());
    return list;
}

// Opens the first programmer that can be updated: one that answers the check command
// (application or other generation) or a bootloader that answers the application check.
// Returns the kind (1 application, 2 bootloader, 3 other generation) or 0.
int openForUpdate(VexaDevice& vexa, const VexaBytes& image)
{
    // A candidate that fails its check is passed over and the next one found takes its place,
    // until the kind comes back as 0.
    int kind = vexa.findAndOpenDevice();
    while (kind != 0) {
        if ((kind == 1 || kind == 3) && vexa.checkVexa({CHECK_PARAM}).ret)
            return kind;
        // A bootloader is tested against the image itself, which is why the image must be loaded
        // before the search. A result of 0 or less passes it over.
        if (kind == 2 && vexa.checkVexaApp(image) > 0)
            return kind;
        kind = vexa.checkOpenNextFindedDevice();
    }
    // Reached when no candidate passed. On the two returns above, the device stays open and the
    // caller goes on with it.
    vexa.close();
    return 0;
}

QString kindName(int kind)
{
    switch (kind) {
    case 1: return QStringLiteral("application");
    case 2: return QStringLiteral("bootloader");
    default: return QStringLiteral("other");
    }
}

int runUpdate(const QStringList& given, CliOutput& out)
{
    const ResControl res;
    QString image_file = res.getResFileRealPath(VexaFirmwareFile::RES_KEY);
    bool reset_projects = false;
    QStringList args = given;
    QString device;
    QString why;
    if (!takeDeviceOption(args, &device, &why))
        return cliBadUsage(out, why);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--reset-projects")) {
            reset_projects = true;
        } else if (args[i] == QLatin1String("--image") && i + 1 < args.size()) {
            image_file = args[++i];
        } else {
            return cliBadUsage(out, QStringLiteral("usage: firmware update [--image FILE] [--reset-projects] [--device ID]"));
        }
    }
    // The file is checked whole before any programmer is touched.
    const FirmwareImage firmware = VexaFirmwareFile::readImage(image_file);
    if (!firmware.ok)
        return cliFailed(out, QStringLiteral("the firmware file is refused: %1").arg(firmware.error));
    const VexaBytes& image = firmware.app;

    VexaDevice vexa;
    // Bound, the update finds only that programmer, in whatever mode it comes back.
    vexa.bindTo(device);
    const int kind = openForUpdate(vexa, image);
    if (kind == 0)
        return cliFailed(out, device.isEmpty() ? QStringLiteral("no programmer found") : programmerMissing(device));
    out.object().insert(QStringLiteral("from"), kindName(kind));
    out.line(QStringLiteral("programmer found in %1 mode").arg(kindName(kind)));

    CliProgressBar bar;
    CheckVexaResult after;
    VexaFirmwareUpdate::Callbacks cb;
    cb.stage = [&](FirmwareUpdateStage s) {
        bar.finish();  // each stage draws its bar on a line of its own
        switch (s) {
        case FirmwareUpdateStage::Prepare: bar.setLabel(QStringLiteral("switching to the bootloader")); break;
        case FirmwareUpdateStage::Writing: bar.setLabel(QStringLiteral("writing the firmware")); break;
        case FirmwareUpdateStage::Restarting: bar.setLabel(QStringLiteral("waiting for the restart")); break;
        }
    };
    cb.progress = [&](qint64 max, qint64 value) {
        bar.update(max, value);
    };
    cb.restarted = [&]() -> std::optional<std::vector<int>> {
        after = vexa.checkVexa({CHECK_PARAM});
        if (!after.ret)
            return std::nullopt;
        return versionList(after);
    };
    VexaFirmwareUpdate update(vexa, image, cb, VexaFirmwareTiming(), firmware.version);
    const FirmwareUpdateResult result = kind == 2 ? update.runFromBootloader() : update.runFromApplication();
    bar.finish();
    out.object().insert(QStringLiteral("written"), result.written);
    // An image without our tag: the version is the one this tool expects the programmer to report.
    out.object().insert(QStringLiteral("image_version"), VexaFirmwareFile::versionText(firmware.version));
    if (!firmware.tagged)
        out.object().insert(QStringLiteral("image_tagged"), false);
    if (!result.reported.empty()) {
        QJsonArray models;
        for (const int m : after.chip_models)
            models.append(m);
        out.object().insert(QStringLiteral("hard_v"), after.hard_v);
        out.object().insert(QStringLiteral("soft_v"), after.soft_v);
        out.object().insert(QStringLiteral("chip_models"), models);
    }
    const QString image_text = firmware.tagged ? VexaFirmwareFile::versionText(firmware.version)
                                               : QStringLiteral("without a version tag (the maker's file)");
    const QString now_text = VexaFirmwareFile::versionText(result.reported);
    if (result.failure == FirmwareUpdateFailure::VersionMismatch) {
        out.object().insert(QStringLiteral("failure"), QString::fromLatin1(VexaFirmwareUpdate::failureName(result.failure)));
        QString text = QStringLiteral("the firmware update failed: firmware %1 %2, but the programmer reports %3")
                           .arg(image_text, result.written ? QStringLiteral("was written") : QStringLiteral("was started"),
                                now_text);
        if (!firmware.tagged) {
            // Nothing in the file says what it is: say what the programmer ran before and what
            // this tool expects, so the operator can tell an update that did not take.
            if (!result.before.empty())
                out.object().insert(QStringLiteral("before_version"), VexaFirmwareFile::versionText(result.before));
            if (result.written && result.before == result.reported)
                text += QStringLiteral(", as before the update: the firmware did not take");
            text += QStringLiteral("; this tool expects %1").arg(VexaFirmwareFile::versionText(firmware.version));
        }
        return cliFailed(out, text);
    }
    if (!result.ok) {
        const QString failure = QString::fromLatin1(VexaFirmwareUpdate::failureName(result.failure));
        out.object().insert(QStringLiteral("failure"), failure);
        return cliFailed(out, QStringLiteral("the firmware update failed (%1)").arg(failure));
    }
    out.line(QStringLiteral("firmware %1 %2; the programmer reports %3")
                 .arg(image_text, result.written ? QStringLiteral("written") : QStringLiteral("already held, started"),
                      now_text));

    // Only a programmer that came from its bootloader or from another generation is asked
    // whether its project storage should be reset; --reset-projects is the answer Yes.
    const bool reset_asked = kind == 2 || kind == 3;
    bool projects_reset = false;
    if (reset_asked && reset_projects) {
        projects_reset = vexa.deleteVexaProject(0).ok;
        if (!projects_reset) {
            out.object().insert(QStringLiteral("reset_asked"), true);
            out.object().insert(QStringLiteral("projects_reset"), false);
            return cliFailed(out, QStringLiteral("the firmware was updated, but the project storage could not be reset"));
        }
        out.line(QStringLiteral("project storage reset"));
    }
    out.object().insert(QStringLiteral("reset_asked"), reset_asked);
    out.object().insert(QStringLiteral("projects_reset"), projects_reset);
    out.object().insert(QStringLiteral("ok"), true);
    return CLI_OK;
}

int runExport(const QStringList& args, CliOutput& out)
{
    if (args.size() > 1)
        return cliBadUsage(out, QStringLiteral("usage: firmware export [DIR]"));
    // Without DIR, the folder follows from the mode that checkSelfMode returns. Either way it must
    // exist already, as none is created here.
    const QString folder = args.isEmpty() ? VexaFirmwareFile::exportFolder(Function().checkSelfMode()) : args.first();
    if (!QFileInfo(folder).isDir())
        return cliFailed(out, QStringLiteral("%1 is not a folder").arg(folder));
    const FirmwareExportResult r =
        VexaFirmwareFile::exportFirmware(VexaFirmwareFile::exportSource(ResControl()), folder, carriedVersion());
    if (!r.ok)
        return cliFailed(out, r.error);
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("path"), r.path);
    // The size is read back from the exported file, not taken from the image in memory.
    out.object().insert(QStringLiteral("size"), QFileInfo(r.path).size());
    out.line(r.path);
    return CLI_OK;
}

int runFirmware(const QStringList& args, CliOutput& out)
{
    // value(0) gives an empty string when there are no arguments, so a bare "firmware" ends in the
    // usage text.
    const QString sub = args.value(0);
    if (sub == QLatin1String("update"))
        return runUpdate(args.mid(1), out);
    if (sub == QLatin1String("export"))
        return runExport(args.mid(1), out);
    return cliBadUsage(out, QStringLiteral("usage: firmware update [--image FILE] [--reset-projects] [--device ID] | export [DIR]"));
}

} // namespace

std::vector<CliCommand> firmwareCommands()
{
    return {
        {"firmware", "update [--image FILE] [--reset-projects] [--device ID] | export [DIR]  programmer firmware",
         runFirmware},
    };
}
