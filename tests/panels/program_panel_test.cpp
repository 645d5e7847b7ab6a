// The program panel: the name and base-address corrections, the download mode, reset and read
// protection, the size label, and the load dialog with its question and failure messages.
#include "panel_fixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>

namespace {

const QString TRV4710 = QStringLiteral("TRV4710-E10");
const QString TRV4712 = QStringLiteral("TRV4712-E10");

} // namespace

class ProgramPanelTest : public PanelTest {};

// Each typed text is checked in four places: the field, the edit project, the settings and the
// program controller. A correction that reached just the widget would leave the other three with
// the raw text and fail here.
TEST_F(ProgramPanelTest, NameTypingIsCorrectedInPlace)
{
    start();
    struct Case {
        const char* typed;
        const char* shown;
    };
    // The 30 typed characters of the last row are cut to the first 26. In the third row the two
    // escapes form one letter in UTF-8, and the second escape ends there because y is not a
    // hexadecimal digit; a following a to f would be read as part of it.
    const Case cases[] = {
        {"ab/cd", "abcd"},                                // a slash is removed at once
        {"My Project_1.2-b", "My Project_1.2-b"},         // every allowed kind of character
        {"x\xc3\xa9y", "xy"},                             // a non-ASCII letter
        {"abcdefghijklmnopqrstuvwxyz0123", "abcdefghijklmnopqrstuvwxyz"},  // the field holds 26
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        retype(f().projectNameLineEdit, QString::fromUtf8(c.typed));
        EXPECT_EQ(f().projectNameLineEdit->text(), QLatin1String(c.shown));
        EXPECT_EQ(edit().project_name, QLatin1String(c.shown));
        EXPECT_EQ(cfg().getString(QStringLiteral("project_name")), QLatin1String(c.shown));
        EXPECT_EQ(pgCtrl().projectName(), QLatin1String(c.shown));
    }

    // Clearing the field and leaving it brings the last valid name back; the name never empties.
    retype(f().projectNameLineEdit, QStringLiteral("Kept"));
    clearAndLeave(f().projectNameLineEdit);
    EXPECT_EQ(f().projectNameLineEdit->text(), QStringLiteral("Kept"));
    EXPECT_EQ(edit().project_name, QStringLiteral("Kept"));
    EXPECT_EQ(cfg().getString(QStringLiteral("project_name")), QStringLiteral("Kept"));
}

TEST_F(ProgramPanelTest, BaseAddressIsCorrectedInPlace)
{
    start();
    QLineEdit* addr = f().baseAddrlLineEdit;
    // Without a program, on a 2048-word chip without tail ID.
    retype(addr, QStringLiteral("1G"));
    EXPECT_EQ(addr->text(), QStringLiteral("1"));
    retype(addr, QStringLiteral("800"));
    // 2048 words occupy 0 to 0x7FF, so 0x800 is one past the end and becomes the last address.
    // While no program is loaded, just the address itself has to fit.
    EXPECT_EQ(addr->text(), QStringLiteral("7FF"));
    EXPECT_EQ(cfg().getInt(QStringLiteral("pg_addr")), 0x7FF);

    // With a 100-word program, 900 becomes 79C; the program moves without reading its file again.
    retype(addr, QStringLiteral("0"));
    // The address is back at 0 before the load because 100 words do not fit at 0x7FF, where the
    // previous step left it.
    const QString path = writeBin(QStringLiteral("p100.bin"), program(100));
    loadProgram(path);
    ASSERT_EQ(pgCtrl().programWords(), 100u);
    // With the file gone, a move that went back to the disk could not succeed, so the checks below
    // rest on the words held in memory.
    QFile::remove(path);
    retype(addr, QStringLiteral("900"));
    // 0x800 - 100 = 2048 - 100 = 1948 = 0x79C, the highest address from which the last word still
    // lands on 0x7FF.
    EXPECT_EQ(addr->text(), QStringLiteral("79C"));
    EXPECT_EQ(pgCtrl().baseAddr(), 0x79C);
    EXPECT_EQ(edit().program_file.pg_addr, 0x79Cu);
    EXPECT_EQ(cfg().getInt(QStringLiteral("pg_addr")), 0x79C);
    EXPECT_EQ(edit().getProgramSize(), 100u);

    // Leaving the field empty brings the last address back.
    clearAndLeave(addr);
    EXPECT_EQ(addr->text(), QStringLiteral("79C"));
}

TEST_F(ProgramPanelTest, ModeResetAndProtectionGoIntoTheProjectAndTheSettings)
{
    start();
    QGroupBox* offline = f().offlineGroupBox;
    // Chip-only comes again after a mode that shows the offline group, so hiding it is checked as
    // a change and not just as an initial state.
    const struct {
        int mode;
        bool offline_hidden;
    } modes[] = {{DLD_CHIP_ONLY, true}, {DLD_VEXA_ONLY, false}, {DLD_CHIP_ONLY, true}, {DLD_VEXA_CHIP, false}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.mode);
        // The combo box index is used as the mode value itself, so the items must stay in the
        // order of the DLD_ constants. The same holds for encodeCBox and ENCODE_MEM below.
        f().dldModeCBox->setCurrentIndex(m.mode);
        EXPECT_EQ(edit().dld_mode, m.mode);
        EXPECT_EQ(cfg().getInt(QStringLiteral("pj_dld_mode")), m.mode);
        // isHidden() reads the flag of the group itself; isVisible() would also depend on whether
        // its window is shown.
        EXPECT_EQ(offline->isHidden(), m.offline_hidden);
    }
    EXPECT_EQ(f().dldModeCBox->itemText(2), QStringLiteral("Only download the program to the chip"));

    f().resetChipCkBox->click();
    EXPECT_TRUE(edit().reset_chip);
    EXPECT_TRUE(cfg().getBool(QStringLiteral("reset_chip")));
    f().encodeCBox->setCurrentIndex(ENCODE_MEM);
    EXPECT_EQ(edit().encode_sel, ENCODE_MEM);
    EXPECT_EQ(cfg().getInt(QStringLiteral("pg_encode")), ENCODE_MEM);
    EXPECT_TRUE(desk().boxes.isEmpty());  // choosing "Encryption" asks nothing
}

TEST_F(ProgramPanelTest, SizeLabel)
{
    start();
    // Each number says its unit: program words, and the bytes of the file they take.
    const struct {
        quint32 words;
        quint32 bytes;
        quint32 crc;
        const char* text;
    } cases[] = {
        {0x800, 0x1000, 0x1FE00, "Program size: <b>0x800</b> words (<b>4096</b> bytes) - CRC: 0x0001FE00"},
        {0x200, 1024, 0x63C4, "Program size: <b>0x200</b> words (<b>1024</b> bytes) - CRC: 0x000063C4"},
        {10, 20, 0xAB, "Program size: <b>0xA</b> words (<b>20</b> bytes) - CRC: 0x000000AB"},
        {0, 0, 0, "Program size: <b>0x0</b> words (<b>0</b> bytes) - CRC: 0x00000000"},
        {2050, 4100, 0xFFFFFFFF, "Program size: <b>0x802</b> words (<b>4100</b> bytes) - CRC: 0xFFFFFFFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgramFaceCtrl::programSizeText(*app().language, c.words, c.bytes, c.crc), QLatin1String(c.text));

    loadProgram(writeBin(QStringLiteral("p10.bin"), program(10)));
    EXPECT_EQ(f().pgImageLabel->text(), ProgramFaceCtrl::programSizeText(*app().language, 10, 20, edit().program_file.pg_crc));
    EXPECT_NE(edit().program_file.pg_crc, 0u);
}

TEST_F(ProgramPanelTest, LoadDialogAsksToRelocateAHexFileOnly)
{
    start();
    const QString hex = writeHex(QStringLiteral("at10.hex"), 0x10, program(8));
    const QString bin = writeBin(QStringLiteral("plain.bin"), program(8));

    struct Case {
        const char* what;
        QString path;
        std::deque<bool> answers;  // relocation question, then the message after it
        bool asked;
        qint64 base;
    };
    // The rows build on each other, so their order matters. No leaves the base at 0, and the
    // binary file carries no address and loads there without a question. Yes moves the base to
    // 0x10, and the last row then asks nothing because the address in the file already equals the
    // base.
    const Case cases[] = {
        {"hex, answered No", hex, {false}, true, 0},
        {"binary", bin, {}, false, 0},
        {"hex, answered Yes", hex, {true}, true, 0x10},
        {"hex again at its own address", hex, {}, false, 0x10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desk().boxes.clear();
        desk().box_answers = c.answers;
        loadProgram(c.path);
        ASSERT_FALSE(desk().boxes.isEmpty());
        const RecordingDesktop::Box& first = desk().boxes.first();
        if (c.asked) {
            EXPECT_EQ(first.title, QStringLiteral("Relocation"));
            EXPECT_EQ(first.mode, 1);
            EXPECT_EQ(first.icon, 4);
            EXPECT_EQ(first.txt, QStringLiteral("Program address location:0x10"));
            EXPECT_EQ(first.meg, QStringLiteral("Whether to change the base address to: 0x10?"));
            ASSERT_EQ(desk().boxes.size(), 2);
        } else {
            ASSERT_EQ(desk().boxes.size(), 1);
        }
        const RecordingDesktop::Box& result = desk().boxes.last();
        EXPECT_EQ(result.title, QStringLiteral("Load program"));
        EXPECT_EQ(result.txt, QStringLiteral("Load successfully!"));
        EXPECT_EQ(result.icon, 0);
        EXPECT_EQ(pgCtrl().baseAddr(), c.base);
        EXPECT_EQ(edit().program_file.pg_addr, quint32(c.base));
        EXPECT_EQ(f().baseAddrlLineEdit->text(), panel_text::hex(c.base));
        EXPECT_EQ(cfg().getInt(QStringLiteral("pg_addr")), c.base);
        EXPECT_EQ(f().pgPathLineEdit->text(), c.path);
        EXPECT_EQ(cfg().getString(QStringLiteral("program_file")), QFileInfo(c.path).fileName());
        // The count stays 8 at either base: the 16 word addresses below 0x10 do not become part of
        // the program.
        EXPECT_EQ(pgCtrl().programWords(), 8u);
    }

    // The dialog: title, patterns, and the folder of the program shown (else the page's folder).
    const PanelDesktop::FileDialog& d = desk().open_dialogs.last();
    EXPECT_EQ(d.title, QStringLiteral("Load program"));
    EXPECT_EQ(d.fmts, (QStringList{"*.bin", "*.hex"}));
    EXPECT_EQ(d.dir, QDir::currentPath());

    // A cancelled dialog changes nothing.
    desk().boxes.clear();
    // The button is clicked directly, with no file prepared for the dialog to return. flush()
    // comes before the check so that a queued message would have time to appear.
    f().pgLoadBt->click();
    flush();
    EXPECT_TRUE(desk().boxes.isEmpty());
    EXPECT_EQ(f().pgPathLineEdit->text(), hex);
    EXPECT_EQ(edit().getProgramSize(), 8u);
}

TEST_F(ProgramPanelTest, RelocationToAnAddressThatDoesNotFitTakesTheSuggestion)
{
    start();
    // 100 words starting at 0x7F0 do not fit below 0x800: 0x79C is suggested.
    const QString hex = writeHex(QStringLiteral("high.hex"), 0x7F0, program(100));
    // The first answer accepts the relocation, the second accepts the suggested address; the third
    // box just reports the result and has no answer queued.
    desk().box_answers = {true, true};
    loadProgram(hex);
    ASSERT_EQ(desk().boxes.size(), 3);
    const RecordingDesktop::Box& refused = desk().boxes.at(1);
    EXPECT_EQ(refused.title, QStringLiteral("Relocation"));
    EXPECT_EQ(refused.icon, 3);
    EXPECT_EQ(refused.txt, QStringLiteral("Set address values beyond allowed!"));
    EXPECT_EQ(refused.meg, QStringLiteral("0x79C"));
    EXPECT_EQ(desk().boxes.at(2).txt, QStringLiteral("Load successfully!"));
    EXPECT_EQ(f().baseAddrlLineEdit->text(), QStringLiteral("79C"));
    EXPECT_EQ(cfg().getInt(QStringLiteral("pg_addr")), 0x79C);
    EXPECT_EQ(edit().program_file.pg_addr, 0x79Cu);
}

TEST_F(ProgramPanelTest, FailedLoadsAreShownOnceAndLeaveNoProgram)
{
    app().face_cfg->setConfig(QStringLiteral("current_chip"), TRV4712);  // chip version 0
    start();
    QByteArray word4 = QByteArray(16, '\0');
    word4[8] = char(0x34);
    word4[9] = char(0x12);
    // A good first record, then one whose checksum byte is off by one.
    QByteArray bad_sum = projtest::hexRecord(0, 0x10, QByteArray(16, '\x01'));
    bad_sum[bad_sum.size() - 1] = bad_sum.at(bad_sum.size() - 1) == '0' ? '1' : '0';
    const QByteArray checksum_text = projtest::hexRecord(0, 0, QByteArray(16, '\x01')) + "\n" + bad_sum + "\n"
                                     + projtest::HEX_EOF + "\n";
    const QString checksum_file = writeBin(QStringLiteral("sum.hex"), checksum_text);
    struct Case {
        const char* what;
        const char* chip;
        QString path;
        const char* txt;
        const char* meg;
    };
    const Case cases[] = {
        {"too long", "TRV4710-E10", writeBin(QStringLiteral("big.bin"), QByteArray(4100, 'x')),
         "The program is out of storage scope", "Base address:0x0 Program size: 0x802 words (4100 bytes)"},
        {"forbidden data", "TRV4712-E10", writeBin(QStringLiteral("word4.bin"), word4), "Program data error!",
         "Error index:4 - Error data: 0x1234"},
        {"broken HEX", "TRV4710-E10", writeBin(QStringLiteral("bad.hex"), ":10000000ZZ\n"), "Load failed!",
         "line 1: a character that is not a hexadecimal digit"},
        {"wrong checksum on line 2", "TRV4710-E10", checksum_file, "Load failed!", "line 2: wrong record checksum"},
        {"empty file", "TRV4710-E10", writeBin(QStringLiteral("empty.bin"), QByteArray()), "Load failed!", ""},
        {"vanished file", "TRV4710-E10", QDir::current().absoluteFilePath(QStringLiteral("gone.bin")), "Load failed!",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseChip(QLatin1String(c.chip));
        loadProgram(writeBin(QStringLiteral("good.bin"), QByteArray(8, '\0')));  // passes every chip
        ASSERT_EQ(pgCtrl().programWords(), 4u);
        desk().boxes.clear();
        loadProgram(c.path);
        ASSERT_EQ(desk().boxes.size(), 1);
        const RecordingDesktop::Box& box = desk().boxes.first();
        EXPECT_EQ(box.title, QStringLiteral("Load program"));
        EXPECT_EQ(box.mode, 0);
        EXPECT_EQ(box.icon, 3);
        EXPECT_EQ(box.txt, QLatin1String(c.txt));
        EXPECT_EQ(box.meg, QLatin1String(c.meg));
        EXPECT_EQ(cfg().getString(QStringLiteral("program_file")), QString());
        EXPECT_EQ(f().pgPathLineEdit->text(), QString());
        EXPECT_EQ(pgCtrl().programWords(), 0u);
        EXPECT_EQ(pgCtrl().programCrc(), 0u);
        EXPECT_FALSE(edit().program_file.isDataExist());
        EXPECT_TRUE(f().pgImageLabel->text().startsWith(QStringLiteral("Program size: <b>0x0</b> words (<b>0</b> bytes)")));
    }

    // The line and the cause in Chinese.
    window->menuCtrl()->entries().chinese->trigger();
    desk().boxes.clear();
    loadProgram(checksum_file);
    ASSERT_EQ(desk().boxes.size(), 1);
    EXPECT_EQ(desk().boxes.first().txt, QStringLiteral(u"加载失败！"));
    EXPECT_EQ(desk().boxes.first().meg, QStringLiteral(u"第 2 行：记录校验和错误"));
    EXPECT_TRUE(f().pgImageLabel->text().startsWith(QStringLiteral(u"程序大小: <b>0x0</b> 字 (<b>0</b> 字节)")))
        << f().pgImageLabel->text().toStdString();
}

TEST_F(ProgramPanelTest, ChipChangeChecksTheProgramAgainSilently)
{
    start();
    ASSERT_EQ(app().chip->chipCtrl().getName(), TRV4710);
    // Word 4 is not zero: fine on a version 1 chip, forbidden on the 4712 chips.
    const QString path = writeBin(QStringLiteral("p16.bin"), program(16));
    loadProgram(path);
    ASSERT_EQ(pgCtrl().programWords(), 16u);

    desk().boxes.clear();
    chooseChip(QStringLiteral("TRV4713-E10"));
    EXPECT_EQ(pgCtrl().programWords(), 16u);
    EXPECT_EQ(f().pgPathLineEdit->text(), path);
    EXPECT_TRUE(edit().program_file.isDataExist());

    chooseChip(TRV4712);
    EXPECT_TRUE(desk().boxes.isEmpty());
    EXPECT_EQ(pgCtrl().programWords(), 0u);
    EXPECT_EQ(f().pgPathLineEdit->text(), QString());
    EXPECT_EQ(cfg().getString(QStringLiteral("program_file")), QString());
    EXPECT_FALSE(edit().program_file.isDataExist());
    EXPECT_TRUE(f().pgImageLabel->text().contains(QStringLiteral("<b>0x0</b>")));
}
