// Pieces shared by the sub-commands: failure statuses, opening the programmer, the string table.
#include "cli_command.h"

#include "language/language_control.h"
#include "vexa/vexa_device.h"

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

long long cliNumber(const QString& text, long long lo, long long hi)
{
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    return (ok && v >= lo && v <= hi) ? v : -1;
}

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

const LanguageControl& cliLanguage()
{
    static const LanguageControl* language = [] {
        auto* l = new LanguageControl;
        l->loadLanguage();
        l->selLanguageMode(LanguageControl::LANGUAGE_ENGLISH);
        return l;
    }();
    return *language;
}
