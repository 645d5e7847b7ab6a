#include "download/download_engine.h"

#include "download/failure_cause.h"
#include "download/worker_guard.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"

#include <chrono>
#include <thread>

DownloadEngine::DownloadEngine(VexaDevice& vexa, const LanguageControl& language, WorkerGuard& guard)
    : m_vexa(vexa), m_guard(guard), m_log(language)
{
    // After a stop the worker writes nothing more; the stop line itself bypasses the gate.
    m_log.setGate(&dld_run_state);
}

bool DownloadEngine::startDownload()
{
    if (!m_guard.tryEnter())
        return false;
    m_armed = true;
    m_stop_logged = false;
    dld_run_state = true;
    return true;
}

bool DownloadEngine::stopDownload()
{
    if (!dld_run_state.exchange(false))
        return false;
    m_vexa.setStopSing(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(STOP_SETTLE_MS));
    if (DldLog* log = m_log.log())
        log->logViewUpdate(m_log.str("STOP_DLD"), dld_color::FAIL, false, false, dld_head::NUMBER, false);
    m_stop_logged = true;
    return true;
}

DownloadResult DownloadEngine::downloadRun(const ProjectImage& project, const DownloadSerial& serial)
{
    if (!m_armed.exchange(false))
        return DownloadResult{};
    const auto t0 = std::chrono::steady_clock::now();
    m_pj = &project;
    m_result = DownloadResult{};
    m_result.pg_crc = project.program_file.pg_crc;
    m_chip_confirmed = false;
    m_chip_acks = 0;
    m_roll_bytes.clear();
    m_roll_text.clear();
    m_roll_form.clear();
    // A unit's data goes with the program's stream.
    m_unit_data = project.program_file.isDataExist() ? serial.data : std::vector<DownloadSerial::Block>();
    if (project.roll_en) {
        const QByteArray roll = serial.has ? serial.bytes : project.getRollDataListValue();
        m_roll_bytes.assign(roll.begin(), roll.end());
        m_roll_text = serial.has ? serial.text : project.getRollDataStr();
        m_roll_form = serial.has ? serial.form : QString();
    }
    // A stop signal left over from a stop that came as the previous worker ended.
    m_vexa.setStopSing(false);

    if (m_cb.suspend_monitor)
        m_cb.suspend_monitor();
    m_log.numbered(m_log.str("START_DLD"), dld_color::START, true);
    m_progress_max = 0;
    m_progress_value = 0;
    if (m_cb.log_started)
        m_cb.log_started();
    if (m_cb.progress)
        m_cb.progress(100, 0);

    // No test of the chip's presence: the chip steps report its state themselves.
    const bool opened = m_vexa.isOpen();
    bool ok = opened;
    if (!ok) {
        m_log.param(m_log.str("VXA_FAIL"), dld_color::FAIL);
        m_result.failure = Failure::cause("CAUSE_NOT_OPEN");
    }
    if (go() && ok) {
        m_log.numbered(m_log.str("DLD_PROJECT").replace(QLatin1String("%s"), project.project_name),
                       dld_color::EMPHASIS);
        ok = project.dld_mode == DLD_CHIP_ONLY ? runChipOnly() : runToVexa(project.dld_mode == DLD_VEXA_CHIP);
    }

    m_vexa.setStopSing(false);
    m_result.chip_burned = m_result.chip_write == DownloadResult::ChipWrite::Written;
    // A chip written and then failed (a verify mismatch) keeps its cause.
    if (ok)
        m_result.failure = Failure{};
    setReason();
    m_result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The cause of a failure, after the failed step's own lines (a programmer that is not open
    // has its line already).
    if (go() && !ok && opened && !m_result.reason_text.isEmpty())
        m_log.paramList({m_log.str("FAIL_CAUSE") + QStringLiteral(": "), m_result.reason_text},
                        {dld_color::LABEL, dld_color::FAIL});
    if (dld_run_state.exchange(false)) {
        m_result.ok = ok;
        // A success ends with a full bar, also where no step reported any (a project the
        // programmer holds already is not sent again).
        if (ok && m_cb.progress && (m_progress_max <= 0 || m_progress_value < m_progress_max)) {
            const int full = m_progress_max > 0 ? m_progress_max : 100;
            m_cb.progress(full, full);
        }
        if (DldLog* log = m_log.log())
            log->logViewUpdate(m_log.str(ok ? "DLD_SUCCESS" : "DLD_FAIL"), ok ? dld_color::SUCCESS : dld_color::FAIL,
                               false, false, dld_head::NUMBER, true);
    } else {
        // Whatever a step met after the stop, the download ended because it was stopped.
        m_result.stopped = true;
        m_result.failure = Failure::cause("CAUSE_STOPPED");
        setReason();
        chipFateLine();
    }
    if (m_cb.continue_monitor)
        m_cb.continue_monitor();
    m_pj = nullptr;
    m_unit_data.clear();
    const DownloadResult result = m_result;
    m_guard.leave();
    return result;
}

void DownloadEngine::setReason()
{
    const FailureCause cause = failure_cause::make(m_log.language(), m_result.failure);
    m_result.reason = cause.reason;
    m_result.reason_text = cause.reason_text;
}

void DownloadEngine::abandonStart()
{
    if (!m_armed.exchange(false))
        return;
    dld_run_state = false;
    m_guard.leave();
}

// Modes 0 and 1: store the project in the programmer; in mode 0 the programmer then burns the chip.
bool DownloadEngine::runToVexa(bool burn)
{
    const int check = dldToVexaCheck();
    bool ok = check == 1 || (check == 2 && go() && dldProjectProgramToVexa());
    if (ok && go())
        ok = dldProjectToVexaOver();
    if (ok && go())
        ok = dldProjectConfigToVexa();
    if (ok && go() && m_pj->roll_en)
        ok = dldProjectRollCodeToVexa();
    if (ok && go() && m_pj->offline_en)
        ok = dldProjectOfflineToVexa();
    if (!burn)
        return ok;

    // A chip that is not blank is refused before the programmer is told to burn it.
    if (ok && go() && m_checks.blank_check)
        ok = blankCheck();
    bool started = false;
    if (ok && go())
        ok = started = startProjectToChipFromVexa();
    // Once started, the programmer burns the chip by itself, whatever the computer does: its
    // reports are read to the end even after a stop, so that the result says what became of the
    // chip.
    if (started && m_pj->roll_en)
        ok = dldRollCodeToChipFromVexa();
    if (started && ok)
        ok = dldProjectToChipFromVexa();
    if (started && ok)
        ok = dldToChipFromVexaOver();
    // The programmer's copy holds no unit's own data: the tool writes it from the computer once
    // the programmer has burned the chip, as it sends the chip's serial.
    if (started && ok && go() && !m_unit_data.empty())
        ok = dldUnitDataToChipFromPc();
    if (started && ok && go() && m_checks.verify)
        ok = verifyChip();
    return ok;
}

// Mode 2: burn the chip straight from the computer.
bool DownloadEngine::runChipOnly()
{
    bool ok = true;
    if (go() && m_checks.blank_check)
        ok = blankCheck();
    // Without program data (a rolling-code-only download) there is no configuration and start.
    if (ok && m_pj->program_file.isDataExist() && go())
        ok = startProjectToChipFromPc();
    if (ok && go() && m_pj->roll_en)
        ok = dldRollCodeTochipFromPc();
    if (ok && go())
        ok = dldProjectToChipFromPc();
    if (ok && go())
        ok = dldToChipFromPcOver();
    if (ok && go() && m_checks.verify)
        ok = verifyChip();
    return ok;
}

void DownloadEngine::dldCallBack(int, int pg_size, int pg_idx)
{
    m_progress_max = pg_size;
    m_progress_value = pg_idx;
    if (m_cb.progress && go())
        m_cb.progress(pg_size, pg_idx);
}

void DownloadEngine::chipFateLine()
{
    DldLog* log = m_log.log();
    if (!log || m_pj->dld_mode == DLD_VEXA_ONLY)
        return;
    // The stopping thread writes its "Stop" line after a short settling time; this line follows it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!m_stop_logged.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QString text;
    QString color = dld_color::EMPHASIS;
    switch (m_result.chip_write) {
    case DownloadResult::ChipWrite::Written:
        text = m_result.roll_data.isEmpty()
                   ? m_log.str("CHIP_FATE_BURNED")
                   : m_log.str("CHIP_FATE_BURNED_SERIAL").replace(QLatin1String("%s"), m_result.roll_data);
        color = dld_color::SUCCESS;
        break;
    case DownloadResult::ChipWrite::None: text = m_log.str("CHIP_FATE_NOT_BURNED"); break;
    case DownloadResult::ChipWrite::Uncertain:
        text = m_log.str("CHIP_FATE_UNKNOWN");
        color = dld_color::FAIL;
        break;
    }
    // The gate is closed after a stop: the line goes to the log directly.
    log->logViewUpdate(text, color, false, false, dld_head::PARAM, false);
}

VexaBytes DownloadEngine::configBytes(const ProjectImage& project)
{
    const auto factory = static_cast<std::uint32_t>(project.chip_ctrl.getFactoryId());
    VexaBytes cfg;
    vexa_bytes::appendLe(cfg, factory, 2);
    cfg.push_back(project.rst_time_sel_en ? static_cast<std::uint8_t>(0x10 + (project.rst_time_sel & 0x07)) : 0);
    return cfg;
}

QString DownloadEngine::rollWordsText(const VexaBytes& bytes, int width, const QString& endian)
{
    QVector<quint64> units;
    for (const std::uint8_t b : bytes)
        units.append(b);
    const ListDataResult words = ProjectImage::changeListData(units, 1, width, endian);
    if (!words.ok)
        return QString();
    QString text;
    for (const quint64 w : words.list)
        text += QLatin1Char(' ') + QStringLiteral("%1").arg(w, 2 * width, 16, QLatin1Char('0')).toUpper();
    return text;
}
