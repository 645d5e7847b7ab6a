// The steps of a download: each writes its numbered title, makes its device calls and writes its
// result. The first failing step ends the sequence (download_engine.cpp).
#include "download/download_engine.h"

#include "download/failure_cause.h"
#include "project/program_crc.h"
#include "project/project_image.h"
#include "vexa/vexa_device.h"

namespace {

VexaBytes toVexa(const QByteArray& b)
{
    return VexaBytes(b.begin(), b.end());
}

// Each block of a unit's own data as a program of its own.
void addUnitData(VexaProgramTable* table, std::vector<VexaBytes>* datas, const std::vector<DownloadSerial::Block>& unit_data)
{
    const ProgramCrc crc;
    for (const DownloadSerial::Block& b : unit_data) {
        // Either output may be null, so this one walk serves programTable, programDatas and
        // dldUnitDataToChipFromPc. Table entries and data blocks therefore come out in the same
        // order, and entry n describes block n. The fourth value, which holds the crc32 for the
        // program, is 0 for a unit block.
        if (table)
            table->insert(table->end(), {b.addr, quint32(b.bytes.size()), crc.calcProgramCrc(b.bytes), 0});
        if (datas)
            datas->push_back(toVexa(b.bytes));
    }
}

// The program, then the unit's own data.
VexaProgramTable programTable(const ProjectImage& pj, const std::vector<DownloadSerial::Block>& unit_data)
{
    // The program takes the first entry and the unit blocks follow. programDatas must keep the
    // same order, because the table announces what the data transfer then sends. The transfers
    // into the programmer pass {} and so get the program alone.
    const ProgramTableEntry e = pj.getProgramImage();
    VexaProgramTable table{e.pg_addr, e.pg_size, e.pg_crc, e.crc32};
    addUnitData(&table, nullptr, unit_data);
    return table;
}

std::vector<VexaBytes> programDatas(const ProjectImage& pj, const std::vector<DownloadSerial::Block>& unit_data)
{
    std::vector<VexaBytes> out;
    for (const QByteArray& d : pj.getProjectProgramDatas())
        out.push_back(toVexa(d));
    addUnitData(nullptr, &out, unit_data);
    return out;
}

// The cause a failed start result tells by its flags (image accepted, download mode entered,
// the two model flags); nullptr when the flags do not say.
const char* startCause(const StartChipResult& r)
{
    const std::vector<bool>& f = r.flags;
    // The flags are read in order and the first bad one decides: {true, false} gives
    // CAUSE_NO_CHIP, whatever comes after it. Each size test guards the index beside it, since a
    // result may carry fewer flags.
    if (!f.empty() && !f[0])
        return "CAUSE_NO_IMAGE";
    if (f.size() >= 2 && !f[1])
        return "CAUSE_NO_CHIP";
    // Both model flags must be there and true. {true, true, true} has only three flags and gives
    // CAUSE_CHIP_MODEL, while {true, true} does not reach the model and gives nullptr.
    if (f.size() >= 3 && !(f[2] && f.size() >= 4 && f[3]))
        return "CAUSE_CHIP_MODEL";
    return nullptr;
}

using ChipWrite = DownloadResult::ChipWrite;

} // namespace

void DownloadEngine::stepTitle(const char* key)
{
    m_log.title(key);
}

// Replaces the failure in m_result. This is not just bookkeeping: stepFailure may talk to the
// programmer, first to drop late reports and then, for a chip step that was refused without a
// known cause, to ask about the chip. The run state goes along so that a stopped download does not
// ask that question.
void DownloadEngine::failStep(const char* step_key, const LinkFailure& link, const char* cause_key, bool chip_step)
{
    m_result.failure = failure_cause::stepFailure(m_vexa, step_key, link, cause_key,
                                                  chip_step ? failure_cause::ChipQuestion::PresentOrRefusing
                                                            : failure_cause::ChipQuestion::None,
                                                  &dld_run_state);
}

// For the steps before any data goes to the chip. A cause read from the flags or a refusal means
// that the burn did not begin, so chip_write becomes None; a lost or garbled answer proves nothing
// and gives Uncertain.
void DownloadEngine::writeStepFailed(const char* step_key, const LinkFailure& link, const char* cause_key)
{
    const bool refused = cause_key || link.refused();
    m_result.chip_write = refused ? ChipWrite::None : ChipWrite::Uncertain;
    failStep(step_key, link, cause_key);
}

// Can only lower chip_write to None and otherwise leaves it alone, so the state must be set to
// Uncertain before a step that may end here. m_chip_acks counts the progress calls with bytes sent
// in dldProjectToChipFromPc: a refusal at a count of 0 or 1 gives None if nothing was confirmed,
// at 2 the state stays Uncertain.
void DownloadEngine::chipStepFailed(const char* step_key, const LinkFailure& link)
{
    // A refusal that comes before the programmer confirmed any part of the write (the first
    // burn report, the first acknowledged block) says that nothing was written. Anything else
    // after the write began leaves the chip's state unknown.
    if (link.refused() && !m_chip_confirmed && m_chip_acks <= 1)
        m_result.chip_write = ChipWrite::None;
    failStep(step_key, link, nullptr, true);
}

QString DownloadEngine::resetTimeText() const
{
    return ProjectImage::rstTimeSelText(m_pj->rst_time_sel);
}

// Writes one line for each fact the programmer got as far as reporting. Two flags give the image
// and download mode lines but no model line, and no flags give nothing. The result line is left to
// the caller.
void DownloadEngine::startLines(const StartChipResult& start)
{
    const std::vector<bool>& f = start.flags;
    auto line = [&](bool good, const char* ok_key, const char* err_key) {
        m_log.param(m_log.str(good ? ok_key : err_key), good ? dld_color::SUCCESS : dld_color::FAIL);
    };
    if (f.empty())
        return;
    line(f[0], "CK_DLD_IMG_OK", "CK_DLD_IMG_ER");
    if (f.size() < 2)
        return;
    line(f[1], "GOTO_DLD_OK", "GOTO_DLD_ER");
    if (f.size() < 3)
        return;
    line(f.size() >= 4 && f[2] && f[3], "CHIP_TYPE_OK", "CHIP_TYPE_ER");
}

// A negative step leaves out the step line, and an empty m_roll_form leaves out the form line. In
// each paramList call the texts and colours pair up by position.
void DownloadEngine::setRollCodeImageView(int area, qint64 addr, const QString& data_str, qint64 step)
{
    const QString sep = QStringLiteral(": ");
    m_log.paramList({m_log.str("STORAFE_AREA") + sep, m_log.str(area == EEPROM_AREA ? "EEPROM" : "PG_AREA")},
                    {dld_color::LABEL, dld_color::AREA});
    m_log.paramList({m_log.str("ADDR") + sep, QStringLiteral("0x") + QString::number(addr, 16).toUpper()},
                    {dld_color::LABEL, dld_color::ADDRESS});
    m_log.paramList({m_log.str("ROLL_DATA") + sep, data_str}, {dld_color::LABEL, dld_color::BLACK});
    if (!m_roll_form.isEmpty())
        m_log.paramList({m_log.str("SERIAL_FORM") + sep, m_roll_form}, {dld_color::LABEL, dld_color::EMPHASIS});
    if (step >= 0)
        m_log.paramList({m_log.str("STEP_VALUE") + sep, QString::number(step)}, {dld_color::LABEL, dld_color::STEP});
}

// ---------------------------------------------------------------- into the programmer

int DownloadEngine::dldToVexaCheck()
{
    // Returns 0 when the check failed, 1 when the programmer already holds this project and 2 when
    // the check worked but the project is not the same. Only 0 sets a failure, so the caller must
    // tell 1 from 2 to know whether a transfer is needed.
    stepTitle("CK_VXA_PJ");
    const ProjectCheckResult r = m_vexa.startDldProjectToVexa(toVexa(m_pj->getProjectNameBytes()), programTable(*m_pj, {}));
    if (r.ok && r.same) {
        m_log.param(m_log.str("VXA_SAME_PJ"), dld_color::SUCCESS, true);
        return 1;
    }
    m_log.result(r.ok);
    if (!r.ok)
        failStep("STEP_VXA_CHECK", r.failure);
    return r.ok ? 2 : 0;
}

bool DownloadEngine::dldProjectProgramToVexa()
{
    stepTitle("VXA_ERASE_PJ");
    const LinkStatus erased = m_vexa.eraseVexaDldProjectArea(ERASE_TIMEOUT_MS);
    m_log.result(erased.ok);
    if (!erased)
        failStep("STEP_VXA_ERASE", erased.failure);
    // When go() says no after a good erase, the method returns true with nothing sent and no
    // failure set. A true result therefore does not prove that the program was transferred, and
    // the caller has to look at the run state as well.
    if (!erased || !go())
        return erased.ok;
    stepTitle("DLD_TO_VXA");
    const LinkStatus sent = m_vexa.dldProjectToVexa(
        programDatas(*m_pj, {}), [this](int p, int size, int sent_bytes) { dldCallBack(p, size, sent_bytes); });
    m_log.result(sent.ok);
    if (!sent)
        failStep("STEP_VXA_PROGRAM", sent.failure);
    return sent.ok;
}

bool DownloadEngine::dldProjectToVexaOver()
{
    stepTitle("DLD_TO_VXA_CK");
    const LinkStatus done = m_vexa.dldProjectToVexaOver({m_pj->getOption()});
    m_log.result(done.ok);
    if (!done)
        failStep("STEP_VXA_VERIFY", done.failure);
    return done.ok;
}

bool DownloadEngine::dldProjectConfigToVexa()
{
    stepTitle("DLD_CFG_TO_VXA");
    m_log.paramList({m_log.str("CUR_CHIP") + QLatin1Char(':'), m_pj->chip_ctrl.getName()},
                    {dld_color::LABEL, dld_color::EMPHASIS});
    if (m_pj->rst_time_sel_en)
        m_log.paramList({m_log.str("RST_TIME_SEL") + QLatin1Char(':'), resetTimeText()},
                        {dld_color::LABEL, dld_color::RESET_TIME});
    const LinkStatus done = m_vexa.dldProjectConfigToVexa(configBytes(*m_pj));
    m_log.result(done.ok);
    if (!done)
        failStep("STEP_VXA_CONFIG", done.failure);
    return done.ok;
}

bool DownloadEngine::dldProjectRollCodeToVexa()
{
    stepTitle("DLD_RCODE_TO_VXA");
    setRollCodeImageView(m_pj->roll_area, m_pj->roll_addr, m_roll_text, m_pj->roll_step);
    // The command carries area and step in 8 bits and the address in 16, so the project's values
    // must fit: an address of 0x12345 would be sent as 0x2345.
    const LinkStatus done = m_vexa.dldProjectRollCodeToVexa(
        static_cast<std::uint8_t>(m_pj->roll_area), static_cast<std::uint16_t>(m_pj->roll_addr), m_roll_bytes,
        static_cast<std::uint8_t>(m_pj->roll_step));
    m_log.result(done.ok);
    if (!done)
        failStep("STEP_VXA_ROLL", done.failure);
    return done.ok;
}

bool DownloadEngine::dldProjectOfflineToVexa()
{
    stepTitle("SET_OFFL_DLD");
    m_log.paramList({m_log.str("DLD_TIMES") + QStringLiteral(": "), QString::number(m_pj->offline_times)},
                    {dld_color::LABEL, dld_color::TIMES});
    // Project 0 is the programmer's current project; mode 1 sets without comparing a password.
    const LinkStatus done = m_vexa.setProjectOffline(0, static_cast<std::uint32_t>(m_pj->offline_times),
                                                     toVexa(m_pj->getOfflinePasswordBytes()), 1);
    m_log.result(done.ok);
    if (!done)
        failStep("STEP_VXA_OFFLINE", done.failure);
    return done.ok;
}

// ---------------------------------------------------------------- from the programmer into the chip

QString DownloadEngine::rollWords(const VexaBytes& code) const
{
    // An EEPROM word size below 1 is raised to 1, so that the text is still split into units of at
    // least one byte. The program area uses the memory word as it is.
    const int width = m_pj->roll_area == EEPROM_AREA ? qMax(m_pj->chip_ctrl.getEepromWord(), 1)
                                                     : m_pj->chip_ctrl.getMemWord();
    return rollWordsText(code, width, m_pj->chip_ctrl.getEndian());
}

std::optional<quint64> DownloadEngine::serialOf(const VexaBytes& code) const
{
    // The units of the chip's width, in its byte order, most significant unit first.
    const int width = qBound(1, m_pj->rollUnitWidth(m_pj->roll_area), 8);
    const bool big = m_pj->chip_ctrl.getEndian() == QLatin1String("big");
    // The bytes must be exactly the project's number of units times the unit width, and no more
    // than the 8 that fit into a quint64. Otherwise there is no serial, rather than a number made
    // from part of a report.
    if (code.size() != std::size_t(width) * std::size_t(m_pj->roll_data.size()) || code.size() > 8)
        return std::nullopt;
    quint64 value = 0;
    // Bytes are shifted in from the most significant end. With width 2 and little-endian order, 34
    // 12 78 56 is read as 12 34 56 78 and gives 0x12345678; a big-endian chip gives the same value
    // from 12 34 56 78.
    for (std::size_t u = 0; u < code.size() / std::size_t(width); ++u)
        for (int i = 0; i < width; ++i)
            value = (value << 8) | code[u * std::size_t(width) + std::size_t(big ? i : width - 1 - i)];
    return value;
}

// Runs inside the start step and, when it returns false, has already written the result line and
// the failure. The caller must then return at once without reporting again.
bool DownloadEngine::programmerRollIsReserved()
{
    const RollCodeResult held = m_vexa.getProjectRollCodeFromVexa();
    if (!held.ok) {
        m_log.result(false);
        failStep("STEP_VXA_ROLL_READ", held.failure);
        return false;
    }
    // Area, address and bytes must all agree: the right serial at another place would still burn
    // something other than what was reserved.
    if (held.area == m_pj->roll_area && held.addr == m_pj->roll_addr && held.roll_code == m_roll_bytes)
        return true;
    // The programmer's copy as words of the chip when it has their length, else its bytes; with
    // its place when that differs too.
    QString held_text = rollWords(held.roll_code).trimmed();
    if (held_text.isEmpty())
        held_text = QString::fromStdString(vexa_bytes::toHex(held.roll_code));
    // Area 1 and address 0x1f0, for example, add " @1:0x1F0". Without the place, the message could
    // show two equal serials and call them different.
    if (held.area != m_pj->roll_area || held.addr != m_pj->roll_addr)
        held_text += QStringLiteral(" @%1:0x%2").arg(held.area).arg(QString::number(held.addr, 16).toUpper());
    const QString reserved = m_roll_text;
    m_log.result(false);
    // The exchange itself worked, so failStep is not used: there is no link fault to explain, and
    // the cause text needs its two values. Failure::cause sets no step, which is why the key is
    // added afterwards.
    m_result.failure = Failure::cause("CAUSE_VXA_ROLL_DIFFERS", {held_text, reserved});
    m_result.failure.step_key = "STEP_VXA_ROLL_READ";
    return false;
}

// Called on a start that failed without a clear reason. If the report carries this burn's serial,
// the result keeps it although the step fails, so that the caller can see the serial may be on a
// chip.
void DownloadEngine::noteBurnUnderWay(const VexaBytes& report)
{
    // Only this burn's own serial counts: a garbled reply may look like a rolling-code report.
    const ReadDataResult roll = m_vexa.dldChipCommand().checkDldRollCodeToChipFromVexaRpt(report);
    if (!roll.ok || roll.data != m_roll_bytes)
        return;
    m_result.roll_data = rollWords(roll.data).trimmed();
    m_result.serial = serialOf(roll.data);
    m_log.param(m_log.str("VXA_BURN_UNDER_WAY").arg(m_result.roll_data), dld_color::FAIL);
}

bool DownloadEngine::startProjectToChipFromVexa()
{
    stepTitle("DLD_CHIP_FROM_VXA");
    // The programmer burns its own copy of the rolling code: it must hold this burn's serial.
    if (m_pj->roll_en && !programmerRollIsReserved())
        return false;
    const StartChipResult r = m_vexa.startProjectToChipFromVexa(m_report_ms);
    startLines(r);
    m_log.result(r.ok);
    if (r.ok) {
        m_result.chip_write = ChipWrite::Uncertain;  // the programmer burns from here on
        return true;
    }
    // The start was sent: the programmer may burn although its result was lost or garbled.
    const char* explicit_no = startCause(r);
    // A cause from the flags is a definite no, so the report is searched for a burn under way only
    // when the flags say nothing.
    if (!explicit_no && m_pj->roll_en)
        noteBurnUnderWay(r.other_report);
    writeStepFailed("STEP_CHIP_START", r.failure, explicit_no);
    return false;
}

bool DownloadEngine::dldRollCodeToChipFromVexa()
{
    stepTitle("DLD_ROLL_TO_CHIP");
    const ReadDataResult r = m_vexa.dldRollCodeToChipFromVexa(m_report_ms);
    if (!r.ok)
        chipStepFailed("STEP_CHIP_ROLL", r.failure);
    if (r.ok) {
        // From here on a refusal in a later step can no longer set chip_write back to None.
        m_chip_confirmed = true;
        const QString words = rollWords(r.data);
        // Text and serial come from the programmer's report and not from the planned values, so
        // the result names what was reported for this chip.
        m_result.roll_data = words.trimmed();
        m_result.serial = serialOf(r.data);
        m_log.paramList({m_log.str("ROLL_DATA") + QLatin1Char(':'), words}, {dld_color::LABEL, dld_color::EMPHASIS});
        // m_roll_form describes m_roll_bytes, so it is shown only when the reported bytes are the
        // same.
        if (!m_roll_form.isEmpty() && r.data == m_roll_bytes)
            m_log.paramList({m_log.str("SERIAL_FORM") + QLatin1Char(':'), m_roll_form},
                            {dld_color::LABEL, dld_color::EMPHASIS});
    }
    m_log.result(r.ok);
    return r.ok;
}

bool DownloadEngine::dldProjectToChipFromVexa()
{
    stepTitle("DLD_TO_CHIP");
    // The programmer reports each burned block; the last one has its position at the size. The
    // loop does not look at a stop: the programmer burns on by itself.
    for (;;) {
        // Each pass waits for one report. With a size of 4096, a report at position 1024 goes on
        // to the next pass and one at 4096 ends the step with success; the only other way out is a
        // failed report.
        const ProgressResult r = m_vexa.dldProjectToChipFromVexa(m_report_ms);
        if (!r.ok) {
            m_log.result(false);
            chipStepFailed("STEP_CHIP_PROGRAM", r.failure);
            return false;
        }
        // Set from the first good report, so a refusal after it leaves the chip Uncertain.
        m_chip_confirmed = true;
        dldCallBack(r.index, static_cast<int>(r.size), static_cast<int>(r.position));
        if (r.position == r.size) {
            m_log.result(true);
            return true;
        }
    }
}

bool DownloadEngine::dldToChipFromVexaOver()
{
    stepTitle("DLD_TO_CHIP_CK");
    const LinkStatus done = m_vexa.dldToChipOverFromVexa(m_report_ms);
    m_log.result(done.ok);
    // Only a good finish turns Uncertain into Written; data that was sent but not finished does
    // not count as burned.
    if (done)
        m_result.chip_write = ChipWrite::Written;
    else
        chipStepFailed("STEP_CHIP_VERIFY", done.failure);
    return done.ok;
}

bool DownloadEngine::dldUnitDataToChipFromPc()
{
    stepTitle("DLD_UNIT_DATA_TO_CHIP");
    // The chip holds the program and its serial already: whatever happens here, it stays written.
    VexaProgramTable table;
    std::vector<VexaBytes> datas;
    // A single call fills both lists, which keeps the table sent with the start in step with the
    // blocks sent after it.
    addUnitData(&table, &datas, m_unit_data);
    const LinkStatus cfg = m_vexa.dldConfigToChipFormPc(configBytes(*m_pj));
    if (!cfg) {
        m_log.result(false);
        // This method calls failStep directly and not chipStepFailed, which could set chip_write
        // to None after a refusal. The chip question is still asked, so a chip taken out is named
        // as the cause.
        failStep("STEP_CHIP_CONFIG", cfg.failure, nullptr, true);
        return false;
    }
    const StartChipResult r = m_vexa.startProjectToChip(table, m_pj->getOption(), m_report_ms);
    if (!r.ok) {
        startLines(r);
        m_log.result(false);
        failStep("STEP_CHIP_START", r.failure, startCause(r), true);
        return false;
    }
    const LinkStatus sent = m_vexa.dldProjectToChipFronPc(
        datas, [this](int p, int size, int sent_bytes) { dldCallBack(p, size, sent_bytes); }, m_report_ms);
    // The finish of a burn without a program: the configuration words are not written again.
    const LinkStatus done = sent ? m_vexa.dldToChipOverFromPc(VexaBytes{m_pj->getOption(true), 0}) : sent;
    // If the send failed, done is a copy of its status and the finish is not sent. One test thus
    // covers both exchanges, and sent tells which step to name.
    m_log.result(done.ok);
    if (!done)
        failStep(sent ? "STEP_CHIP_VERIFY" : "STEP_CHIP_PROGRAM", done.failure, nullptr, true);
    return done.ok;
}

// ---------------------------------------------------------------- from the computer into the chip

bool DownloadEngine::startProjectToChipFromPc()
{
    stepTitle("ST_DLD_TO_CHIP");
    // From the configuration on, the programmer may write the chip.
    const LinkStatus cfg = m_vexa.dldConfigToChipFormPc(configBytes(*m_pj));
    const bool cfg_ok = cfg.ok;
    // Texts and colours are matched by index, so whatever is added to one list needs a partner in
    // the other: six of each without the reset time, eight with it. The outcome of the
    // configuration is part of this line because the step's own result line comes only after the
    // start.
    QStringList texts{m_log.str("TRAN_CHIP_CFG") + QLatin1Char('('), m_log.str("CUR_CHIP"), QStringLiteral(": "),
                      m_pj->chip_ctrl.getName()};
    QStringList colors{dld_color::LABEL, dld_color::BLACK, dld_color::LABEL, dld_color::EMPHASIS};
    if (m_pj->rst_time_sel_en) {
        texts << QStringLiteral(", ") + m_log.str("RST_TIME_SEL") + QLatin1Char(':') << resetTimeText();
        colors << dld_color::LABEL << dld_color::RESET_TIME;
    }
    texts << QStringLiteral(") ") << m_log.str(cfg_ok ? "RET_SUCCESS" : "RET_FAIL");
    colors << dld_color::LABEL << (cfg_ok ? dld_color::SUCCESS : dld_color::FAIL);
    m_log.paramList(texts, colors);
    if (!cfg_ok) {
        writeStepFailed("STEP_CHIP_CONFIG", cfg.failure, nullptr);
        return false;
    }
    // The unit blocks are announced here, so dldProjectToChipFromPc must send the same m_unit_data
    // after the program.
    const StartChipResult r = m_vexa.startProjectToChip(programTable(*m_pj, m_unit_data), m_pj->getOption(), m_report_ms);
    startLines(r);
    m_log.result(r.ok);
    // A good start leaves chip_write alone; the steps that follow set it to Uncertain themselves
    // before they send.
    if (!r.ok)
        writeStepFailed("STEP_CHIP_START", r.failure, startCause(r));
    return r.ok;
}

bool DownloadEngine::dldRollCodeTochipFromPc()
{
    stepTitle("DLD_ROLL_TO_CHIP");
    setRollCodeImageView(m_pj->roll_area, m_pj->roll_addr, m_roll_text);
    const auto addr = static_cast<std::uint16_t>(m_pj->roll_addr);
    // The head is area, address low byte, address high byte and step, followed by the serial's
    // bytes. Address 0x1234 goes out as 34 12.
    VexaBytes roll{static_cast<std::uint8_t>(m_pj->roll_area), static_cast<std::uint8_t>(addr & 0xFF),
                   static_cast<std::uint8_t>(addr >> 8), static_cast<std::uint8_t>(m_pj->roll_step)};
    roll.insert(roll.end(), m_roll_bytes.begin(), m_roll_bytes.end());
    // Set before the exchange, so that a lost answer leaves the chip Uncertain. chipStepFailed
    // takes it back if the programmer refused.
    m_result.chip_write = ChipWrite::Uncertain;
    const LinkStatus done = m_vexa.dldRollCodeToChipFromPc(roll);
    // The serial enters the result only once the programmer has acknowledged it.
    if (done) {
        m_result.roll_data = m_roll_text;
        m_result.serial = serialOf(m_roll_bytes);
        m_chip_confirmed = true;
    }
    m_log.result(done.ok);
    if (!done)
        chipStepFailed("STEP_CHIP_ROLL", done.failure);
    return done.ok;
}

bool DownloadEngine::dldProjectToChipFromPc()
{
    stepTitle("DLD_TO_CHIP");
    m_result.chip_write = ChipWrite::Uncertain;
    const LinkStatus done = m_vexa.dldProjectToChipFronPc(
        programDatas(*m_pj, m_unit_data),
        [this](int p, int size, int sent) {
            // A progress call with nothing sent yet is no sign of an acknowledged block and must
            // not count, as chipStepFailed relies on this number.
            if (sent > 0)
                ++m_chip_acks;
            dldCallBack(p, size, sent);
        },
        m_report_ms);
    m_log.result(done.ok);
    if (!done)
        chipStepFailed("STEP_CHIP_PROGRAM", done.failure);
    return done.ok;
}

bool DownloadEngine::dldToChipFromPcOver()
{
    stepTitle("DLD_TO_CHIP_CK");
    VexaBytes param{m_pj->getOption(true)};
    // Without program data a 0 follows the option byte, the same form of finish that
    // dldUnitDataToChipFromPc uses.
    if (!m_pj->program_file.isDataExist())
        param.push_back(0);
    const LinkStatus done = m_vexa.dldToChipOverFromPc(param);
    m_log.result(done.ok);
    if (done)
        m_result.chip_write = ChipWrite::Written;
    else
        chipStepFailed("STEP_CHIP_VERIFY", done.failure);
    return done.ok;
}
