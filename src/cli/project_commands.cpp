// Project-file commands: hex-info (an Intel HEX program file) and project-info (a project
// configuration file).
#include "cli_command.h"

#include "chip/chip_type.h"
#include "fun/regular_file.h"
#include "project/program_file.h"
#include "project/project_image.h"

#include <QFile>

namespace {

// Reports on project files for the command line in two parallel forms: keys in the JSON object of
// CliOutput and lines of text for a reader. Both info handlers take the same path: check the
// argument count, record the file name, refuse a pipe or device, load through ProgramFile or
// ProjectImage, then return CLI_BAD_USAGE, CLI_FAILED or CLI_OK. Nothing is kept between calls.
// projectCommands gives the handlers to its caller as a table, and runProject strips the word
// "new" and passes the rest to runProjectNew.
QString hex32(quint32 v)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

// An address as the window's panels show it: 0x and four upper-case hexadecimal digits.
QString hex16(quint32 v)
{
    // Four digits is a minimum width, not a limit: 0x1F prints as 0x001F, while 0x12345 keeps its
    // five digits. Only the digits go through toUpper, so the x of the prefix stays small.
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// The file is opened twice: by openRegularFile, only to find out whether it may be read, and again
// by path in loadHexFile, which parses it. The ok key is set on each way out, so a JSON reader can
// rely on finding it.
int runHexInfo(const QStringList& args, CliOutput& out)
{
    if (args.size() != 1) {
        out.error(QStringLiteral("usage: hex-info FILE"));
        out.object().insert(QStringLiteral("ok"), false);
        return CLI_BAD_USAGE;
    }
    const QString path = args.first();
    QJsonObject& obj = out.object();
    obj.insert(QStringLiteral("file"), path);
    // A pipe or device is refused before the reader could wait on it.
    QFile file(path);
    QString why;
    if (!openRegularFile(file, &why)) {
        obj.insert(QStringLiteral("ok"), false);
        out.error(why);
        return CLI_FAILED;
    }
    file.close();
    ProgramFile pf;
    const HexLoadResult r = pf.loadHexFile(path);
    if (!r.ok) {
        obj.insert(QStringLiteral("ok"), false);
        if (r.error_line > 0)
            obj.insert(QStringLiteral("line"), r.error_line);
        // The two-string form of arg fills both places in one pass, so a path that itself contains
        // "%2" is printed as typed.
        out.error(QStringLiteral("%1 is not a usable Intel HEX file: %2")
                      .arg(path, ProgramFile::hexErrorText(r.error, r.error_line, cliLanguage())));
        return CLI_FAILED;
    }
    // Must run before pg_crc is read for the JSON and the text below.
    pf.setProgramCrc();
    obj.insert(QStringLiteral("ok"), true);
    // QJsonValue has constructors for int and qint64 but none for unsigned types, so the cast
    // picks one that holds the whole 32-bit range.
    obj.insert(QStringLiteral("start"), qint64(r.start_addr));
    obj.insert(QStringLiteral("size"), qint64(pf.pg_size));
    insertChecksum(obj, QStringLiteral("checksum"), pf.pg_crc);
    out.line(QStringLiteral("file:     %1").arg(path));
    out.line(QStringLiteral("start:    %1").arg(hex32(r.start_addr)));
    out.line(QStringLiteral("size:     %1 bytes").arg(pf.pg_size));
    out.line(QStringLiteral("checksum: %1").arg(hex32(pf.pg_crc)));
    return CLI_OK;
}

// Values other than EEPROM_AREA are named program, so an unexpected area number still gets a name;
// the caller prints the number beside it.
QString areaName(int area)
{
    return area == EEPROM_AREA ? QStringLiteral("EEPROM") : QStringLiteral("program");
}

// The checksum verdict and the load are separate results here: checksum_ok is reported even when
// the project is refused, which lets a script tell a damaged file from one with a good checksum
// and unusable content.
int runProjectInfo(const QStringList& args, CliOutput& out)
{
    if (args.size() != 1) {
        out.error(QStringLiteral("usage: project-info FILE.ini"));
        out.object().insert(QStringLiteral("ok"), false);
        return CLI_BAD_USAGE;
    }
    const QString path = args.first();
    QJsonObject& obj = out.object();
    obj.insert(QStringLiteral("file"), path);
    // Read once (a pipe or device is refused, never read); checked and parsed from those bytes.
    QByteArray content;
    QString read_error;
    if (!readRegularFile(path, ProjectImage::CONFIG_FILE_MAX, &content, &read_error)) {
        obj.insert(QStringLiteral("ok"), false);
        // No bytes were read, so there is nothing to verify; the key is still set to keep the JSON
        // the same shape as for a file that was read.
        obj.insert(QStringLiteral("checksum_ok"), false);
        out.error(read_error);
        return CLI_FAILED;
    }
    // Taken before the load and from the same bytes, so the verdict and the parsed project cannot
    // come from two states of the file.
    const bool crc_ok = ProjectImage::checkConfigCrcBytes(content);
    obj.insert(QStringLiteral("checksum_ok"), crc_ok);

    ChipType chips;
    // The chip list has to be filled first, because the load below is given it together with the
    // bytes.
    chips.loadChip();
    ProjectImage pj;
    QString why;
    const bool ok = pj.checkAndLoadFromConfigBytes(content, chips, &why);
    obj.insert(QStringLiteral("ok"), ok);
    if (!ok) {
        out.line(QStringLiteral("checksum: %1").arg(crc_ok ? "ok" : "wrong"));
        out.error(QStringLiteral("%1: %2").arg(path, why));
        return CLI_FAILED;
    }

    // Fetched once so that the JSON and the text show the same string.
    const QString roll_data = pj.getRollDataStr();
    obj.insert(QStringLiteral("chip"), pj.chip_ctrl.getName());
    obj.insert(QStringLiteral("project_name"), pj.project_name);
    obj.insert(QStringLiteral("dld_mode"), pj.dld_mode);
    obj.insert(QStringLiteral("reset_chip"), pj.reset_chip);
    obj.insert(QStringLiteral("chip_version"), pj.chip_version);
    obj.insert(QStringLiteral("encode_sel"), pj.encode_sel);
    obj.insert(QStringLiteral("pg_addr"), qint64(pj.program_file.pg_addr));
    obj.insert(QStringLiteral("pg_size"), qint64(pj.program_file.pg_size));
    obj.insert(QStringLiteral("pg_words"), qint64(pj.getProgramSize()));
    insertChecksum(obj, QStringLiteral("pg_crc"), pj.program_file.pg_crc);
    obj.insert(QStringLiteral("roll_en"), pj.roll_en);
    obj.insert(QStringLiteral("roll_area"), pj.roll_area);
    obj.insert(QStringLiteral("roll_addr"), pj.roll_addr);
    obj.insert(QStringLiteral("roll_len"), pj.roll_len);
    obj.insert(QStringLiteral("roll_data"), roll_data);
    obj.insert(QStringLiteral("roll_step"), pj.roll_step);
    obj.insert(QStringLiteral("offline_en"), pj.offline_en);
    obj.insert(QStringLiteral("offline_times"), pj.offline_times);
    // Only whether a password is set goes out, here and in the text below, not the password.
    obj.insert(QStringLiteral("offline_password_set"), pj.isOfflinePasswordSet());
    obj.insert(QStringLiteral("rst_time_sel_en"), pj.rst_time_sel_en);
    obj.insert(QStringLiteral("rst_time_sel"), pj.rst_time_sel);

    static const char* const modes[] = {"programmer, then chip", "programmer only", "chip only"};
    out.line(QStringLiteral("file:            %1").arg(path));
    out.line(QStringLiteral("checksum:        ok"));
    out.line(QStringLiteral("chip:            %1 (version %2)").arg(pj.chip_ctrl.getName()).arg(pj.chip_version));
    out.line(QStringLiteral("project_name:    %1").arg(pj.project_name));
    // dld_mode is an index into modes, and qBound keeps it inside the three entries: 2 prints "2
    // (chip only)", and a stored 7 would print "7 (chip only)" instead of reading past the array.
    out.line(QStringLiteral("dld_mode:        %1 (%2)").arg(pj.dld_mode).arg(modes[qBound(0, pj.dld_mode, 2)]));
    out.line(QStringLiteral("reset_chip:      %1").arg(pj.reset_chip ? "yes" : "no"));
    out.line(QStringLiteral("encode_sel:      %1").arg(pj.encode_sel ? "Encryption" : "No Encryption"));
    out.line(QStringLiteral("pg_addr:         %1 (words)").arg(hex32(pj.program_file.pg_addr)));
    // The byte count is decimal and the word count hexadecimal, so a program of 0x1F0 words ends
    // in "(0x1F0 words)".
    out.line(QStringLiteral("pg_size:         %1 bytes (0x%2 words)")
                 .arg(pj.program_file.pg_size)
                 .arg(QString::number(pj.getProgramSize(), 16).toUpper()));
    out.line(QStringLiteral("pg_crc:          %1").arg(hex32(pj.program_file.pg_crc)));
    out.line(QStringLiteral("roll_en:         %1").arg(pj.roll_en ? "yes" : "no"));
    out.line(QStringLiteral("roll_area:       %1 (%2)").arg(pj.roll_area).arg(areaName(pj.roll_area)));
    // The unit depends on the area: EEPROM addresses count bytes, program addresses count words.
    out.line(QStringLiteral("roll_addr:       %1 (%2)")
                 .arg(hex16(quint32(pj.roll_addr)), pj.roll_area == EEPROM_AREA ? QStringLiteral("byte")
                                                                                 : QStringLiteral("word")));
    out.line(QStringLiteral("roll_len:        %1").arg(pj.roll_len));
    out.line(QStringLiteral("roll_data:       %1").arg(roll_data));
    out.line(QStringLiteral("roll_step:       %1").arg(pj.roll_step));
    out.line(QStringLiteral("offline_en:      %1").arg(pj.offline_en ? "yes" : "no"));
    out.line(QStringLiteral("offline_times:   %1").arg(pj.offline_times));
    out.line(QStringLiteral("offline_password: %1").arg(pj.isOfflinePasswordSet() ? "set" : "not set"));
    out.line(QStringLiteral("rst_time_sel_en: %1").arg(pj.rst_time_sel_en ? "yes" : "no"));
    out.line(QStringLiteral("rst_time_sel:    %1 (%2)").arg(pj.rst_time_sel).arg(ProjectImage::rstTimeSelText(pj.rst_time_sel)));
    return CLI_OK;
}

int runProject(const QStringList& args, CliOutput& out)
{
    // isEmpty is tested first because first() must not be called on an empty list.
    if (args.isEmpty() || args.first() != QLatin1String("new"))
        return cliBadUsage(out, QStringLiteral("usage: project new -o FILE.ini --chip NAME --program FILE [...] "
                                               "(see --help)"));
    return runProjectNew(args.mid(1), out);
}

} // namespace

// Each entry is the command word, its help text and its handler. The later lines of a help text
// carry their own indentation, so they have to be aligned by hand when the text changes.
std::vector<CliCommand> projectCommands()
{
    return {
        {"hex-info", "FILE  start address, size and program checksum of an Intel HEX file", runHexInfo},
        {"project-info", "FILE.ini  every field of a project configuration file and its checksum verdict",
         runProjectInfo},
        {"project", "new -o FILE.ini --chip NAME --program FILE [--name TEXT] [--base-addr HEX] [--mode 0|1|2]\n"
                    "                 [--reset] [--encrypt] [--roll-area program|eeprom --roll-addr HEX --roll-len N\n"
                    "                 --roll-value TEXT --roll-step N] [--offline-times N] [--reset-time 0..7]\n"
                    "                 build a project and save it (offline password on stdin); a HEX file's\n"
                    "                 own start address is not applied: the program is placed at --base-addr\n"
                    "                 (a word address, 0 when not given)",
         runProject},
    };
}
