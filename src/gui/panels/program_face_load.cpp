// The program panel's program file: the load dialog, loading and checking, the relocation
// question, and the re-check after a chip change.
#include "panels/program_face_ctrl.h"

#include "ui_trv470xdldface.h"

#include "context/app_context.h"
#include "panels/panel_text.h"

#include "fun/desktop.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "settings/face_config.h"

#include <QFileInfo>


namespace {

// Each extension only gets a star put in front, so an entry must bring its own dot: .hex gives
// *.hex.
QStringList programFilePatterns()
{
    QStringList patterns;
    for (const char* ext : PROGRAM_FILE_FMT)
        patterns << QLatin1Char('*') + QLatin1String(ext);
    return patterns;
}

// Main and informative text of a failed load.
// `word_bytes`: the bytes of one program word of the chip.
std::pair<QString, QString> loadFailureText(const LanguageControl& lang, const ProgramLoadCheck& r, qint64 base_addr,
                                            int word_bytes)
{
    const auto str = [&lang](const char* key) { return panel_text::str(lang, key); };
    if (r.error > 0) {
        return {str("PG_OVER_RANG"), str("BASE_ADDR") + QLatin1Char(':') + panel_text::hex0x(base_addr)
                                         + QLatin1Char(' ') + str("PG_SIZE") + QStringLiteral(": ")
                                         + panel_text::wordsAndBytes(lang, r.error, r.error * word_bytes)};
    }
    if (r.error < 0) {
        return {str("PG_DATA_ERR"), str("PG_ERR_IDX") + QLatin1Char(':') + QString::number(r.index.value_or(0))
                                        + QStringLiteral(" - ") + str("PG_ERR_VAL") + QStringLiteral(": ")
                                        + panel_text::hex0x(qint64(r.value.value_or(0)), 4)};
    }
    // A HEX file names its faulty line and what is wrong with it.
    return {str("LOAD_FAIL"), ProgramFile::hexErrorText(r.hex_error, r.hex_line, lang)};
}

} // namespace

void ProgramFaceCtrl::loadProgramFile()
{
    const QString title = str("LOAD_PG");
    const QString dir = pg_file.isEmpty() ? page.getTempDir() : QFileInfo(pg_file).absolutePath();
    const QString path = Desktop::current().openFileName(title, programFilePatterns(), dir, page.pageWidget());
    if (path.isEmpty())
        return;
    page.setTempDir(path, true);

    const ProgramLoadCheck r = checkAndLoadProgramFile(path);
    const ProjectImage& edit = *app.edit_project;
    int icon = 0;
    QString txt = str("LOAD_SUCCESS");
    QString meg;
    if (r.ok) {
        app.face_cfg->setConfig(QStringLiteral("program_file"), edit.program_file.getRelFileName());
        pg_file = edit.program_file.getAbsFileName();
        pg_size = edit.getProgramSize();
    pg_bytes = edit.program_file.pg_size;
        pg_bytes = edit.program_file.pg_size;
        pg_crc = edit.program_file.pg_crc;
    } else {
        app.face_cfg->setConfig(QStringLiteral("program_file"), QString());
        pg_file.clear();
        pg_size = 0;
        pg_bytes = 0;
        pg_crc = 0;
        icon = 3;
        std::tie(txt, meg) = loadFailureText(*app.language, r, pg_addr, edit.chip_ctrl.getMemWord());
    }
    page.face().pgPathLineEdit->setText(pg_file);
    page.queueMessage(title, 0, icon, txt, meg);
    reflashProgramSizeView();
}

ProgramLoadCheck ProgramFaceCtrl::checkAndLoadProgramFile(const QString& path, bool only_load)
{
    ProgramLoadCheck r;
    ProjectImage& edit = *app.edit_project;
    const auto fail = [&] {
        pg_size = 0;
        pg_bytes = 0;
        edit.program_file.clear();
        return r;
    };

    const ProgramLoadResult load = edit.program_file.loadProgramFile(path);
    if (!load.ok) {
        r.hex_error = load.hex_error;
        r.hex_line = load.hex_error_line;
        return fail();
    }
    if (!only_load && load.start_addr && qint64(*load.start_addr) != pg_addr)
        askRelocation(*load.start_addr);
    edit.program_file.setProgramAddr(pg_addr);

    const ProgramAllowResult allow = edit.checkProgramAllow();
    if (!allow.ok) {
        r.error = allow.words.value_or(0);
        return fail();
    }
    const ProgramDatasResult datas = edit.checkProgramDatas();
    if (!datas.ok) {
        r.error = -1;
        r.index = datas.index;
        r.value = datas.value;
        return fail();
    }
    edit.program_file.setProgramCrc();
    r.ok = true;
    return r;
}

void ProgramFaceCtrl::askRelocation(quint32 start)
{
    const QString title = str("RESET_ADDR");
    const QString addr_text = panel_text::hex0x(start);
    const QString question = str("ASK_CH_ADDR").replace(QStringLiteral("%s"), addr_text);
    if (!page.showMessage(title, 1, 4, str("PG_F_BADDR") + QLatin1Char(':') + addr_text, question))
        return;
    const ValueCheck check = app.edit_project->setProgramAddr(start);
    if (check.ok) {
        pg_addr = start;
    } else {
        pg_addr = check.suggestion.value_or(0);
        page.showMessage(title, 0, 3, str("RESET_ADDR_ERR"), panel_text::hex0x(pg_addr));
    }
    setBaseAddrlLineEditView(pg_addr);
    app.face_cfg->setConfig(QStringLiteral("pg_addr"), pg_addr);
}

void ProgramFaceCtrl::checkAndResetProject()
{
    // Reached from the chip menu, which changes the chip only while the edit project is shown.
    ProjectImage& edit = *app.edit_project;
    if (!edit.program_file.isLoadFile())
        return;
    if (!checkAndLoadProgramFile(edit.program_file.getAbsFileName(), true).ok) {
        clearProgramView();
        return;
    }
    pg_size = edit.getProgramSize();
    pg_bytes = edit.program_file.pg_size;
    pg_crc = edit.program_file.pg_crc;
    pg_file = edit.program_file.getAbsFileName();
    reflashProgramView();
}
