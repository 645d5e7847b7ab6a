// "project new": builds a project through the same validating setters as the editing panels and
// saves it as a project configuration file. A refused value is an error that names the option
// and the value that would be accepted (exit 1); a malformed command line is bad usage (exit 2).
#include "cli_command.h"

#include "chip/chip_type.h"
#include "fun/atomic_file.h"
#include "fun/regular_file.h"
#include "project/project_image.h"

#include <QFile>
#include <QHash>
#include <QSet>

namespace {

// Builds a project from command-line options and saves it as a configuration file. runProjectNew
// sorts the arguments into a hash, rejects malformed combinations, then lets one ProjectImage pass
// through loadProgram, setRoll, setOffline and setResetTime, each of which reports its own failure
// and returns an exit code that stops the chain. The chip has to be set first, since the later
// checks measure against it. The whole project is checked once more before it is written.
const char* const USAGE =
    "usage: project new -o FILE.ini --chip NAME --program FILE [--name TEXT] [--base-addr HEX] [--mode 0|1|2] "
    "[--reset] [--encrypt] [--roll-area program|eeprom [--roll-addr HEX] [--roll-len N] [--roll-value TEXT] "
    "[--roll-step N]] [--offline-times N (password on stdin)] [--reset-time 0..7]";

// Options that take the next argument as their value. An option missing from both sets is answered
// with the usage text, so a new one has to be added here as well as to USAGE.
const QSet<QString> VALUE_OPTIONS = {
    QStringLiteral("-o"),          QStringLiteral("--chip"),       QStringLiteral("--program"),
    QStringLiteral("--name"),      QStringLiteral("--base-addr"),  QStringLiteral("--mode"),
    QStringLiteral("--roll-area"), QStringLiteral("--roll-addr"),  QStringLiteral("--roll-len"),
    QStringLiteral("--roll-value"), QStringLiteral("--roll-step"), QStringLiteral("--offline-times"),
    QStringLiteral("--reset-time"),
};
// Options without a value: they are stored with an empty string, and only their presence is looked
// at.
const QSet<QString> FLAG_OPTIONS = {QStringLiteral("--reset"), QStringLiteral("--encrypt")};

// Unpadded, unlike the fixed-width forms of the info commands: 31 gives 0x1F.
QString hexText(qint64 v)
{
    return QStringLiteral("0x") + QString::number(v, 16).toUpper();
}

// A hexadecimal number with or without "0x", or -1.
qint64 hexNumber(const QString& text)
{
    QString t = text.trimmed();
    // One prefix is removed, in either case of the x. "0x1F" and "1f" both give 31.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, 16);
    // Negative input is refused, which leaves -1 free to mean "not a number". A bare "0x" has
    // nothing left after the prefix and gives -1 too.
    return ok && !t.isEmpty() && v >= 0 ? v : -1;
}

// An empty suggestion selects the shorter message, so callers without a better value to offer can
// pass an empty string.
int refused(CliOutput& out, const QString& option, const QString& value, const QString& suggestion)
{
    return cliFailed(out, suggestion.isEmpty()
                              ? QStringLiteral("%1 %2 refused").arg(option, value)
                              : QStringLiteral("%1 %2 refused; suggestion: %3").arg(option, value, suggestion));
}

// Turns the number a setter suggests into text and hands over to the string version. hex has to
// match how the option is typed, so that the suggestion can be copied back: 16 is shown as 0x10
// for an address and as 16 for a step.
int refused(CliOutput& out, const QString& option, const QString& value, const ValueCheck& check, bool hex)
{
    QString suggestion;
    if (check.suggestion)
        suggestion = hex ? hexText(*check.suggestion) : QString::number(*check.suggestion);
    return refused(out, option, value, suggestion);
}

// Program file at its base address, with the placement and data checks of the program panel.
int loadProgram(ProjectImage& pj, const QString& path, const QString& base_text, CliOutput& out)
{
    // Without --base-addr the program goes to word address 0. Text that is no hexadecimal number
    // becomes -1 and is bad usage, while an address the project does not accept is a refusal
    // further down.
    const qint64 base = base_text.isEmpty() ? 0 : hexNumber(base_text);
    if (base < 0)
        return cliBadUsage(out, QStringLiteral("--base-addr takes a hexadecimal word address"));
    QFile program(path);
    QString why;
    if (!openRegularFile(program, &why))
        return cliFailed(out, QStringLiteral("--program %1").arg(why));
    // The open only served to refuse a pipe or device; the loader is given the path.
    program.close();
    const ProgramLoadResult load = pj.program_file.loadProgramFile(path);
    if (!load.ok) {
        // A hex_error marks a file that was read as Intel HEX and has a broken line, which can be
        // named. Without one there is only the general message.
        if (load.hex_error != HexError::None)
            return cliFailed(out, QStringLiteral("--program %1: not a usable Intel HEX file: %2")
                                      .arg(path, ProgramFile::hexErrorText(load.hex_error, load.hex_error_line,
                                                                           cliLanguage())));
        return cliFailed(out, QStringLiteral("--program %1: not a usable Intel HEX or binary file").arg(path));
    }
    // Set after the load, so that --base-addr decides where the program lies, and before
    // checkProgramAllow, which needs both the size and the address.
    const ValueCheck addr = pj.setProgramAddr(base);
    if (!addr.ok)
        return refused(out, QStringLiteral("--base-addr"), base_text, addr, true);
    const ProgramAllowResult allow = pj.checkProgramAllow();
    if (!allow.ok)
        return cliFailed(out, QStringLiteral("--program %1: %2 words at %3 do not fit the chip's program memory")
                                  .arg(path)
                                  .arg(allow.words.value_or(0))
                                  .arg(hexText(base)));
    // Looks at the content, not the placement: some words have to be 0 on certain chips, and the
    // message gives the index and value of the offending one.
    const ProgramDatasResult data = pj.checkProgramDatas();
    if (!data.ok)
        return cliFailed(out, QStringLiteral("--program %1: word %2 is %3, it must be 0 on this chip")
                                  .arg(path)
                                  .arg(data.index)
                                  .arg(hexText(qint64(data.value))));
    // Computed last, once the program has been accepted; runProjectNew reports this pg_crc after
    // saving.
    pj.program_file.setProgramCrc();
    return CLI_OK;
}

// Puts the rolling code at `addr`, or at the nearest address where all its units fit the area.
void bringRollAddrIntoArea(ProjectImage& pj, qint64 addr)
{
    const ValueCheck c = pj.setRollAddr(addr);
    // Three tries in order: the address asked for, the one the setter suggests, then the start of
    // the area. The setRollAddr inside the condition does the move itself, so it must not be
    // dropped as a mere test. The last result is not returned; checkProjectImage judges the
    // project before it is saved.
    if (!c.ok && !(c.suggestion && pj.setRollAddr(*c.suggestion).ok))
        pj.setRollAddr(pj.rollAreaStart());
}

// Applies the options in a fixed order, not the order typed: area, length, address, value, step.
// Each setter therefore works on what the earlier ones have settled, and the first refusal ends
// the function.
int setRoll(ProjectImage& pj, const QHash<QString, QString>& opt, CliOutput& out)
{
    const QString area_text = opt.value(QStringLiteral("--roll-area"));
    // The words are matched exactly, so "EEPROM" in capitals is bad usage.
    const int area = area_text == QLatin1String("program") ? PROGRAM_AREA
                     : area_text == QLatin1String("eeprom") ? EEPROM_AREA
                                                            : -1;
    if (area < 0)
        return cliBadUsage(out, QStringLiteral("--roll-area takes program or eeprom"));
    pj.roll_en = true;
    if (!pj.setRollArea(area))
        return refused(out, QStringLiteral("--roll-area"), area_text, QStringLiteral("program (the chip has no EEPROM)"));
    // The default address sits at the end of the program memory, where some chips keep their
    // identification words: bring it into the area, as the window does after a chip switch.
    bringRollAddrIntoArea(pj, pj.roll_addr);
    if (opt.contains(QStringLiteral("--roll-len"))) {
        const QString text = opt.value(QStringLiteral("--roll-len"));
        // cliNumber only sorts out what is no count from 1 to 0xFFFF, which is bad usage. Whether
        // the count suits the chip is decided below and is a refusal.
        const long long len = cliNumber(text, 1, 0xFFFF);
        if (len < 0)
            return cliBadUsage(out, QStringLiteral("--roll-len takes a count of units"));
        // The length is checked against the address: measure it from the area's start, then put
        // the address back (or where --roll-addr says).
        const qint64 kept_addr = pj.roll_addr;
        // At the start of the area the length has the most room; at the old address, possibly near
        // the end, a valid length could be refused.
        pj.setRollAddr(pj.rollAreaStart());
        const ValueCheck c = pj.setRollDataLen(len);
        // Two limits apply, the setter's and getRollMaxLen, and the smaller one is suggested. For
        // a length of 20 with a maximum of 8 and no suggestion from the setter, that is min(20, 8)
        // = 8; with a suggestion of 6 it is 6.
        if (!c.ok || len > pj.getRollMaxLen())
            return refused(out, QStringLiteral("--roll-len"), text,
                           QString::number(qMin<qint64>(c.suggestion.value_or(len), pj.getRollMaxLen())));
        // With --roll-addr given the next block sets the address, so restoring the old one would
        // be wasted.
        if (!opt.contains(QStringLiteral("--roll-addr")))
            bringRollAddrIntoArea(pj, kept_addr);
    }
    if (opt.contains(QStringLiteral("--roll-addr"))) {
        const QString text = opt.value(QStringLiteral("--roll-addr"));
        const qint64 addr = hexNumber(text);
        if (addr < 0)
            return cliBadUsage(out, QStringLiteral("--roll-addr takes a hexadecimal address"));
        // An address the user typed is refused with a suggestion, not moved quietly as the default
        // one is.
        const ValueCheck c = pj.setRollAddr(addr);
        if (!c.ok)
            return refused(out, QStringLiteral("--roll-addr"), text, c, true);
    }
    if (opt.contains(QStringLiteral("--roll-value"))) {
        const QString text = opt.value(QStringLiteral("--roll-value"));
        const RollTextResult r = pj.setRollCodeDatas(text);
        if (!r.ok)
            return refused(out, QStringLiteral("--roll-value"), text, r.text);
    }
    if (opt.contains(QStringLiteral("--roll-step"))) {
        const QString text = opt.value(QStringLiteral("--roll-step"));
        bool ok = false;
        // Negative numbers parse here; the permitted range is left to setRollStep.
        const qint64 step = text.toLongLong(&ok, 10);
        if (!ok)
            return cliBadUsage(out, QStringLiteral("--roll-step takes a number"));
        const ValueCheck c = pj.setRollStep(step);
        if (!c.ok)
            return refused(out, QStringLiteral("--roll-step"), text, c, false);
    }
    return CLI_OK;
}

// The count is checked before the password is read, so a refused count does not make the operator
// type one.
int setOffline(ProjectImage& pj, const QString& times_text, CliOutput& out)
{
    bool ok = false;
    const qint64 times = times_text.toLongLong(&ok, 10);
    if (!ok)
        return cliBadUsage(out, QStringLiteral("--offline-times takes a number"));
    pj.offline_en = true;
    // The suggestion is the nearest permitted count: -3 leads to 0, and a count above
    // OFFLINE_MAX_TIMES leads to that maximum.
    if (!pj.setOfflineTimes(times))
        return refused(out, QStringLiteral("--offline-times"), times_text,
                       QString::number(qBound<qint64>(0, times, OFFLINE_MAX_TIMES)));
    VexaBytes key;
    QString error;
    if (!readPassword(key, error))
        return cliBadUsage(out, error);
    const QByteArray raw(reinterpret_cast<const char*>(key.data()), static_cast<int>(key.size()));
    // The text ends at the first zero byte: the bytes "abc" followed by five zeros give "abc".
    // indexOf returns -1 when there is none, and then the whole buffer is used.
    const QString password = QString::fromUtf8(raw.left(raw.indexOf('\0') < 0 ? raw.size() : raw.indexOf('\0')));
    const TextCheck c = pj.setOfflinePassword(password);
    // The message says "(from stdin)" in place of the value, so the password does not reach the
    // output.
    if (!c.ok)
        return refused(out, QStringLiteral("offline password"), QStringLiteral("(from stdin)"),
                       QStringLiteral("1 to 8 ASCII characters"));
    return CLI_OK;
}

int setResetTime(ProjectImage& pj, const QString& text, CliOutput& out)
{
    bool ok = false;
    const int sel = text.toInt(&ok, 10);
    if (!ok)
        return cliBadUsage(out, QStringLiteral("--reset-time takes 0 to 7"));
    // The choice is switched on before the value is set; if switching on is refused, the value is
    // not tried, and both cases give the same message.
    if (!pj.setRstTimeSelEn(true) || !pj.setRstTimeSel(sel))
        return refused(out, QStringLiteral("--reset-time"), text, QStringLiteral("0 to %1").arg(RST_TIME_SEL_NUM));
    return CLI_OK;
}

} // namespace

int runProjectNew(const QStringList& args, CliOutput& out)
{
    QHash<QString, QString> opt;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (FLAG_OPTIONS.contains(a)) {
            opt.insert(a, QString());
        } else if (VALUE_OPTIONS.contains(a) && i + 1 < args.size() && !opt.contains(a)) {
            // Takes the next argument whatever it looks like, so "--name --reset" names the
            // project "--reset". A value option that is repeated or comes last falls through to
            // the usage error.
            opt.insert(a, args[++i]);
        } else {
            return cliBadUsage(out, QStringLiteral("%1 (at '%2')").arg(QString::fromLatin1(USAGE), a));
        }
    }
    // value() gives an empty string for an absent option, so this catches a missing option and one
    // given as "" alike.
    for (const char* required : {"-o", "--chip", "--program"})
        if (opt.value(QString::fromLatin1(required)).isEmpty())
            return cliBadUsage(out, QString::fromLatin1(USAGE));
    // A pipe or device named as the output is refused before anything is read or asked.
    QString target_error;
    if (!isWritableFileTarget(opt.value(QStringLiteral("-o")), &target_error))
        return cliFailed(out, target_error);
    // setRoll runs only when --roll-area is present; without this check the other roll options
    // would be ignored in silence.
    for (const char* roll : {"--roll-addr", "--roll-len", "--roll-value", "--roll-step"})
        if (opt.contains(QString::fromLatin1(roll)) && !opt.contains(QStringLiteral("--roll-area")))
            return cliBadUsage(out, QStringLiteral("%1 needs --roll-area").arg(QString::fromLatin1(roll)));
    int mode = DLD_VEXA_CHIP;
    if (opt.contains(QStringLiteral("--mode"))) {
        mode = static_cast<int>(cliNumber(opt.value(QStringLiteral("--mode")), 0, 2));
        if (mode < 0)
            return cliBadUsage(out, QStringLiteral("--mode takes 0, 1 or 2"));
    }

    ChipType chips;
    chips.loadChip();
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    const QString chip = opt.value(QStringLiteral("--chip"));
    pj.setNameOfChip(chips, chip);
    // The name setter's outcome is read from hasChip, and an unknown chip is answered with the
    // list of known names.
    if (!pj.chip_ctrl.hasChip())
        return refused(out, QStringLiteral("--chip"), chip, chips.getChipNameList().join(QStringLiteral(", ")));
    if (opt.contains(QStringLiteral("--name"))) {
        const QString name = opt.value(QStringLiteral("--name"));
        if (!pj.setProjectName(name))
            return refused(out, QStringLiteral("--name"), name, ProjectImage::checkProjectName(name).text);
    }
    pj.dld_mode = mode;
    pj.reset_chip = opt.contains(QStringLiteral("--reset"));
    pj.encode_sel = opt.contains(QStringLiteral("--encrypt")) ? ENCODE_MEM : UN_ENCODE_MEM;

    // From here rc carries the first failure past the remaining steps. The program comes first and
    // the password prompt after the rolling code, so the operator is asked only once those are
    // accepted.
    int rc = loadProgram(pj, opt.value(QStringLiteral("--program")), opt.value(QStringLiteral("--base-addr")), out);
    if (rc == CLI_OK && opt.contains(QStringLiteral("--roll-area")))
        rc = setRoll(pj, opt, out);
    if (rc == CLI_OK && opt.contains(QStringLiteral("--offline-times")))
        rc = setOffline(pj, opt.value(QStringLiteral("--offline-times")), out);
    if (rc == CLI_OK && opt.contains(QStringLiteral("--reset-time")))
        rc = setResetTime(pj, opt.value(QStringLiteral("--reset-time")), out);
    if (rc != CLI_OK)
        return rc;

    // The setters judged single values; this looks at the finished project as a whole, and a
    // project that fails is not written.
    const int check = pj.checkProjectImage();
    if (check != ProjectImage::CHECK_OK)
        return cliFailed(out, pj.checkProjectImageText(check, cliLanguage()));
    const QString path = opt.value(QStringLiteral("-o"));
    QString error;
    if (!pj.saveToConfigFile(path, &error))
        return cliFailed(out, error);
    out.object().insert(QStringLiteral("ok"), true);
    out.object().insert(QStringLiteral("file"), path);
    insertChecksum(out.object(), QStringLiteral("pg_crc"), pj.program_file.pg_crc);
    out.line(QStringLiteral("project \"%1\" for %2 saved to %3").arg(pj.project_name, pj.chip_ctrl.getName(), path));
    return CLI_OK;
}
