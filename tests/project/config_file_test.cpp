/*
 * Checks that a ProjectImage survives being saved to a binary project file and read back, and that
 * damaged or out-of-range input does not overwrite a project already set up. fullProject builds
 * the reference project; its bytes come from toConfigBytes, which leaves the checksum off, or from
 * a file written by saveToConfigFile. Tests patch those bytes at fixed offsets and pass them
 * through withCrc, so that the loader's field rules are reached and not just its checksum test.
 * The SettingsRestore tests fill the same object from FaceConfig keys instead, where a refused
 * value is skipped and the load still succeeds.
 */
#include "file_size_limit.h"
#include "project/project_image.h"
#include "project_test_util.h"
#include "settings/face_config.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sys/stat.h>

using namespace projtest;

namespace {

// A project with a program, a rolling code in EEPROM, offline limits and a reset time.
ProjectImage fullProject()
{
    // The checks here are EXPECT because the ASSERT macros return without a value, which does not
    // compile in a function that returns a ProjectImage. Fields such as dld_mode and program_file
    // are assigned directly, with no setter to check them, so pg_size has to be kept equal to the
    // length of pg_data by hand.
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    pj.setNameOfChip(chips(), QStringLiteral("TRV4713-S14"));
    EXPECT_TRUE(pj.setProjectName(QStringLiteral("Line 3_prod-v1.2")));
    pj.dld_mode = DLD_VEXA_ONLY;
    pj.reset_chip = true;
    pj.encode_sel = ENCODE_MEM;
    QByteArray program;
    // The values wrap at 256: i = 20 gives 260, stored as 4. Neighbouring bytes differ, so a
    // shifted program shows up in the comparison.
    for (int i = 0; i < 300; ++i)
        program.append(char(i * 13));
    pj.program_file.pg_data = program;
    pj.program_file.pg_size = quint32(program.size());
    EXPECT_TRUE(pj.setProgramAddr(0x20).ok);
    // Has to come after pg_data is filled, because the checksum is computed from those bytes and
    // expectSameProject compares it with the loaded one.
    pj.program_file.setProgramCrc();
    pj.roll_en = true;
    EXPECT_TRUE(pj.setRollArea(EEPROM_AREA));
    EXPECT_TRUE(pj.setRollDataLen(4).ok);
    EXPECT_TRUE(pj.setRollAddr(5).ok);
    pj.setRollCodeDatas(QStringLiteral("12 34 56 78"));
    EXPECT_TRUE(pj.setRollStep(7).ok);
    pj.offline_en = true;
    EXPECT_TRUE(pj.setOfflineTimes(1234));
    EXPECT_TRUE(pj.setOfflinePassword(QStringLiteral("s3cret")).ok);
    pj.rst_time_sel_en = true;
    pj.rst_time_sel = 5;
    return pj;
}

// EXPECT lets one run list all differing fields. A field added to the saved format needs a line
// here, or its loss in a round trip would go unnoticed.
void expectSameProject(const ProjectImage& a, const ProjectImage& b)
{
    EXPECT_EQ(a.chip, b.chip);
    EXPECT_EQ(a.chip_ctrl.getName(), b.chip_ctrl.getName());
    EXPECT_EQ(a.project_name, b.project_name);
    EXPECT_EQ(a.dld_mode, b.dld_mode);
    EXPECT_EQ(a.reset_chip, b.reset_chip);
    EXPECT_EQ(a.chip_version, b.chip_version);
    EXPECT_EQ(a.encode_sel, b.encode_sel);
    EXPECT_EQ(a.program_file.pg_addr, b.program_file.pg_addr);
    EXPECT_EQ(a.program_file.pg_size, b.program_file.pg_size);
    EXPECT_EQ(a.program_file.pg_crc, b.program_file.pg_crc);
    EXPECT_EQ(a.program_file.pg_data, b.program_file.pg_data);
    EXPECT_EQ(a.roll_en, b.roll_en);
    EXPECT_EQ(a.roll_area, b.roll_area);
    EXPECT_EQ(a.roll_addr, b.roll_addr);
    EXPECT_EQ(a.roll_len, b.roll_len);
    EXPECT_EQ(a.roll_data, b.roll_data);
    EXPECT_EQ(a.roll_step, b.roll_step);
    EXPECT_EQ(a.offline_en, b.offline_en);
    EXPECT_EQ(a.offline_times, b.offline_times);
    EXPECT_EQ(a.offline_password, b.offline_password);
    EXPECT_EQ(a.rst_time_sel_en, b.rst_time_sel_en);
    EXPECT_EQ(a.rst_time_sel, b.rst_time_sel);
}

// Offsets in the file of fullProject(): chip name of 11 bytes, program of 300 bytes; the
// rolling-code fields start at ROLL_AT.
constexpr int ROLL_AT = 4 + 11 + 26 + 16 + 300;

// Rewrites the checksum of a file's content after the test changed it.
QByteArray withCrc(QByteArray content)
{
    // Must be computed before the loop appends to content, or the checksum would cover its own
    // bytes. It is stored low byte first: 0x1234 becomes 34 12 00 00. The parameter is a copy, so
    // the caller can patch the same content again for its next case.
    const quint32 crc = ProjectImage::calcConfigCrc(content);
    for (int i = 0; i < 4; ++i)
        content.append(char((crc >> (8 * i)) & 0xFF));
    return content;
}

TEST(ConfigFile, RoundTrip)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ini");
    const ProjectImage pj = fullProject();
    ASSERT_TRUE(pj.saveToConfigFile(path));
    EXPECT_TRUE(ProjectImage::checkConfigCrc(path));

    // The fixed 88 bytes are 4 for the length of the chip name, 26 for the project name, 16 for
    // the fields from download mode to program size, 20 for the rolling-code fields before the
    // value, 18 for the fields behind it and 4 for the checksum. With the three variable parts the
    // file has 403 bytes.
    const QByteArray file = readFile(path);
    // 88 + name + program + rolling value
    EXPECT_EQ(file.size(), 88 + 11 + 300 + 4);
    // A four-byte length, low byte first, stands before the name: 0x0b is 11. The explicit 15 is
    // needed because the literal contains zero bytes, where a plain C string would end.
    EXPECT_EQ(file.left(15), QByteArray("\x0b\0\0\0TRV4713-S14", 15));

    ProjectImage loaded;
    ASSERT_TRUE(loaded.checkAndLoadFromConfigFile(path, chips()));
    expectSameProject(loaded, pj);
    EXPECT_TRUE(loaded.program_file.file_name.isEmpty());
}

TEST(ConfigFile, FullProgramFileSize)
{
    ProjectImage pj(QStringLiteral("x"));
    pj.setNameOfChip(chips(), QStringLiteral("TRV4710-E10"));
    pj.program_file.pg_data = QByteArray(4096, '\x11');
    pj.program_file.pg_size = 4096;
    QByteArray content;
    ASSERT_TRUE(pj.toConfigBytes(&content));
    // toConfigBytes leaves out the checksum, hence the + 4. The sum is 88 fixed bytes, 11 for the
    // chip name, 4096 for the program and 6 for the default rolling value.
    EXPECT_EQ(content.size() + 4, 4201);
}

TEST(ConfigFile, EveryChangedByteIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ini");
    ProjectImage small = fullProject();
    // Eight program bytes bring the file down to 88 + 11 + 8 + 4 = 111 bytes, which keeps the loop
    // below short, as it loads the file once for each byte.
    small.program_file.pg_data = QByteArray(8, '\x22');
    small.program_file.pg_size = 8;
    ASSERT_TRUE(small.saveToConfigFile(path));
    const QByteArray good = readFile(path);

    // The loop also reaches the last four bytes, the stored checksum itself. One flipped bit has
    // no second change to balance it, so the load must fail at each position.
    for (int i = 0; i < good.size(); ++i) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0x10);
        ProjectImage target(QStringLiteral("keep"));
        EXPECT_FALSE(target.checkAndLoadFromConfigBytes(bad, chips())) << "byte " << i;
        EXPECT_EQ(target.project_name, "keep");
    }
    // Two changes that keep the byte sum pass the checksum (the program bytes differ).
    QByteArray twin = good;
    // Offset 57 is the first program byte. Raising it from 0x22 to 0x23 and lowering its neighbour
    // to 0x21 keeps the total, so the load accepts 23 21 where 22 22 was saved.
    const int data_at = 4 + 11 + 26 + 16;
    twin[data_at] = char(twin[data_at] + 1);
    twin[data_at + 1] = char(twin[data_at + 1] - 1);
    ProjectImage target;
    EXPECT_TRUE(target.checkAndLoadFromConfigBytes(twin, chips()));
    EXPECT_NE(target.program_file.pg_data, small.program_file.pg_data);
}

TEST(ConfigFile, FileShortenedByWholeFieldsStillLoads)
{
    // The file may end after the rolling value or after any whole field behind it; the fields
    // left out keep their initial values.
    ProjectImage pj = fullProject();
    // The limit must be off here: with it on, a file that ends before the password is refused, as
    // a case in RefusedFilesKeepTheTarget shows.
    pj.offline_en = false;
    pj.offline_password.clear();
    QByteArray content;
    ASSERT_TRUE(pj.toConfigBytes(&content));
    // The 18 bytes behind the rolling value are 4 for the offline switch, 4 for the count, 8 for
    // the password, 1 for the reset-time switch and 1 for its index. The ends tried below are the
    // running sums of these sizes.
    const int roll_end = content.size() - 18;
    for (const int end : {roll_end, roll_end + 4, roll_end + 8, roll_end + 16, roll_end + 17, roll_end + 18}) {
        SCOPED_TRACE(end - roll_end);
        ProjectImage loaded;
        QString error;
        ASSERT_TRUE(loaded.checkAndLoadFromConfigBytes(withCrc(content.left(end)), chips(), &error))
            << error.toStdString();
        EXPECT_EQ(loaded.roll_data, pj.roll_data);
        // At roll_end + 4 only the switch is present and the count stays at its initial 100; from
        // roll_end + 8 on the stored 1234 is read.
        EXPECT_EQ(loaded.offline_times, end >= roll_end + 8 ? 1234 : 100);
        EXPECT_EQ(loaded.rst_time_sel_en, end >= roll_end + 17);
        EXPECT_EQ(loaded.rst_time_sel, end >= roll_end + 18 ? 5 : 0);
    }
    // With the offline limit on, the file keeps its password.
    ProjectImage full = fullProject();
    ASSERT_TRUE(full.toConfigBytes(&content));
    ProjectImage loaded;
    // Dropping 2 bytes removes the reset-time switch and index but leaves the password whole, so
    // the enabled limit is complete and the load succeeds.
    ASSERT_TRUE(loaded.checkAndLoadFromConfigBytes(withCrc(content.left(content.size() - 2)), chips()));
    EXPECT_FALSE(loaded.rst_time_sel_en);
    EXPECT_EQ(loaded.offline_password, "s3cret");
}

TEST(ConfigFile, RefusedFilesKeepTheTarget)
{
    QTemporaryDir dir;
    ProjectImage pj = fullProject();
    QByteArray content;
    ASSERT_TRUE(pj.toConfigBytes(&content));
    const int roll_end = content.size() - 18;

    // Each row spoils one thing in a valid project. The offsets follow from the layout: chip name
    // at 4, project name at 15, download mode at 41, base address at 49, program size at 53. Byte
    // 45 holds the read protection in its high four bits, hence 0xF1 for 15, and byte 46 the chip
    // version. Numbers are stored low byte first, so 80 96 98 00 is 0x989680, or 10000000.
    struct {
        const char* what;
        int offset;  // from the start; -1: the content is cut to `cut` bytes instead
        QByteArray value;
        // Finding this text in the error proves that the intended rule refused the bytes and not
        // an earlier one.
        const char* field;  // the message names it
        int cut;
    } cases[] = {
        {"unknown chip", 4, "TRV9999-S14", "chip name", 0},
        {"bad project name", 15, "bad/name", "project name", 0},
        {"download mode 3", 41, bytes({3, 0, 0, 0}), "download mode", 0},
        {"read protection 15", 45, bytes({0xF1, 1, 0, 0}), "read protection", 0},
        {"chip version 15", 45, bytes({0x11, 0x0F, 0, 0}), "chip version", 0},
        {"base address 0xFFFFFFFF", 49, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "base address", 0},
        {"program past the end of memory", 49, bytes({0x00, 0x08, 0, 0}), "base address", 0},
        {"program size 0", 53, bytes({0, 0, 0, 0}), "program size", 0},
        {"rolling area 2", ROLL_AT + 4, bytes({2, 0, 0, 0}), "rolling area", 0},
        {"rolling address 2044 in a 32-byte EEPROM", ROLL_AT + 8, bytes({0xFC, 0x07, 0, 0}), "rolling address", 0},
        {"rolling address 0xFFFFFFFF", ROLL_AT + 8, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "rolling address", 0},
        {"rolling length 0", ROLL_AT + 12, bytes({0, 0, 0, 0}), "rolling length", 0},
        {"rolling step 4294967295", ROLL_AT + 16, bytes({0xFF, 0xFF, 0xFF, 0xFF}), "rolling step", 0},
        {"rolling step 256", ROLL_AT + 16, bytes({0x00, 0x01, 0, 0}), "rolling step", 0},
        {"offline count too large", ROLL_AT + 28, bytes({0x80, 0x96, 0x98, 0}), "offline count", 0},
        {"offline enabled, empty password", ROLL_AT + 32, QByteArray(8, '\0'), "offline password", 0},
        {"reset time index 8", ROLL_AT + 41, bytes({8}), "reset time index", 0},
        {"offline enabled, file ends before the password", -1, {}, "offline password", roll_end + 8},
        {"file ends inside the offline count", -1, {}, "offline count", roll_end + 6},
        {"file ends inside the program data", -1, {}, "program data", 100},
        {"file ends inside the chip name", -1, {}, "chip name", 9},
        {"bytes after the last field", -1, {}, "follow the last field", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray bad = content;
        if (c.offset >= 0) {
            bad.replace(c.offset, c.value.size(), c.value);
            // A row whose value ran past the end would lengthen the content and test the rule on
            // trailing bytes instead.
            ASSERT_EQ(bad.size(), content.size());
        } else if (c.cut > 0) {
            bad = content.left(c.cut);
        } else {
            // Reached with offset -1 and a cut that is not positive; the -2 in the last row only
            // selects this branch.
            bad = content + "extra";
        }
        // The target has a name and a chip different from those in the file, so a load that wrote
        // some fields before it failed would show.
        ProjectImage target(QStringLiteral("target"));
        target.setNameOfChip(chips(), QStringLiteral("TRV4712-E10"));
        QString error;
        EXPECT_FALSE(target.checkAndLoadFromConfigBytes(withCrc(bad), chips(), &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.field))) << error.toStdString();
        EXPECT_EQ(target.project_name, "target");
        EXPECT_TRUE(target.isNameChip(QStringLiteral("TRV4712-E10")));
    }

    // A program longer than the chip's memory, even at its start.
    ProjectImage too_long = fullProject();
    // 2049 words of two bytes are 4098 bytes, one word over 4096. toConfigBytes still accepts
    // them; the limit is applied on loading. With base address 0 the size alone is wrong, so the
    // message must name the size and not the address.
    too_long.program_file.pg_data = QByteArray(2 * 2049, '\x01');
    too_long.program_file.pg_size = 2 * 2049;
    ASSERT_TRUE(too_long.setProgramAddr(0).ok);
    ASSERT_TRUE(too_long.toConfigBytes(&content));
    QString error;
    ProjectImage target;
    EXPECT_FALSE(target.checkAndLoadFromConfigBytes(withCrc(content), chips(), &error));
    EXPECT_TRUE(error.startsWith(QLatin1String("program size"))) << error.toStdString();

    // A failed load binds the first chip to a project that has none.
    ProjectImage empty;
    EXPECT_FALSE(empty.checkAndLoadFromConfigFile(dir.filePath("missing.ini"), chips(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(empty.isNameChip(QStringLiteral("TRV4710-E10")));
    EXPECT_FALSE(ProjectImage::checkConfigCrc(dir.filePath("missing.ini")));
    // The length 4 keeps the zero bytes, at which a plain string would end. Four bytes leave no
    // content in front of the checksum, and the message has to name the checksum rather than a
    // field.
    EXPECT_FALSE(ProjectImage().checkAndLoadFromConfigBytes(QByteArray("\0\0\0\0", 4), chips(), &error));
    EXPECT_TRUE(error.contains(QLatin1String("checksum")));
}

TEST(ConfigFile, FieldRulesThatAccept)
{
    ProjectImage pj = fullProject();
    pj.offline_en = false;
    QByteArray content;
    ASSERT_TRUE(pj.toConfigBytes(&content));
    // Offline disabled: the password bytes may hold anything.
    content.replace(ROLL_AT + 32, 8, QByteArray("\xFF\xFE/x\0\0\0\1", 8));
    // Rolling code disabled: its address is taken as stored.
    content.replace(ROLL_AT, 4, bytes({0, 0, 0, 0}));
    // 0x07FC is 2044, the address that RefusedFilesKeepTheTarget sees refused while the rolling
    // code is on. Here the switch at ROLL_AT has just been cleared, and the range rule no longer
    // applies.
    content.replace(ROLL_AT + 8, 4, bytes({0xFC, 0x07, 0, 0}));
    ProjectImage loaded;
    QString error;
    ASSERT_TRUE(loaded.checkAndLoadFromConfigBytes(withCrc(content), chips(), &error)) << error.toStdString();
    EXPECT_TRUE(loaded.offline_password.isEmpty());
    EXPECT_EQ(loaded.roll_addr, 2044);
    // The version of the file wins over the catalogue's.
    content.replace(4 + 11 + 26 + 4 + 1, 1, bytes({0x00}));
    // The patched byte is at offset 46, which the case "chip version 15" also sets. The object is
    // reused, so this load must also replace the version left by the one before.
    ASSERT_TRUE(loaded.checkAndLoadFromConfigBytes(withCrc(content), chips()));
    EXPECT_EQ(loaded.chip_version, CHIP_3050);
}

// Saving and loading apply different rules. A project without a program can be written, but the
// loader refuses a program size of 0 even when the download mode is chip only.
TEST(ConfigFile, ChipOnlyWithoutProgramSavesButDoesNotLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ini");
    ProjectImage pj(QStringLiteral("x"));
    pj.setNameOfChip(chips(), QStringLiteral("TRV4710-E10"));
    pj.dld_mode = DLD_CHIP_ONLY;
    pj.roll_en = true;
    ASSERT_EQ(pj.checkProjectImage(), 1);
    ASSERT_TRUE(pj.saveToConfigFile(path));
    ProjectImage loaded;
    EXPECT_FALSE(loaded.checkAndLoadFromConfigFile(path, chips()));
}

// A save can fail because the project has no chip, because writing stops midway or because the
// folder does not exist. Where a file was there before, it must keep its content byte for byte.
TEST(ConfigFile, FailedSaveKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("p.ini");
    ASSERT_TRUE(writeFile(path, "old content"));
    ProjectImage no_chip;
    EXPECT_FALSE(no_chip.saveToConfigFile(path));
    EXPECT_EQ(readFile(path), "old content");
    {
        // The disk fills up while the new file is written.
        FileSizeLimit full(100);
        // The complete file would have 403 bytes, well over the 100 allowed. The braces end the
        // limit before the rest of the test, where saveConfigCrc has to write again.
        EXPECT_FALSE(fullProject().saveToConfigFile(path));
    }
    EXPECT_EQ(readFile(path), "old content");
    // A failed save must not leave a partly written file beside the old one.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"p.ini"});
    EXPECT_FALSE(fullProject().saveToConfigFile(dir.filePath("no/such/dir/p.ini")));

    // saveConfigCrc appends the checksum of what is there.
    ASSERT_TRUE(ProjectImage::saveConfigCrc(path));
    // The check compares only the content with the four bytes behind it and knows nothing of
    // project fields, so the 11 bytes of plain text pass as well.
    EXPECT_TRUE(ProjectImage::checkConfigCrc(path));
    EXPECT_EQ(readFile(path).size(), 11 + 4);
}

// A file that holds the offline password is readable by its owner only, from its creation and
// when it replaces a readable file; one without a password keeps the usual permissions.
TEST(ConfigFile, FileWithAnOfflinePasswordIsOwnerOnly)
{
    QTemporaryDir dir;
    // The mask belongs to the whole process and limits what a new file allows: with 022 a request
    // for 0666 gives 0644. Fixing it makes the third case independent of the environment; the old
    // value is put back at the end for the tests that follow.
    const mode_t old_mask = ::umask(022);
    ProjectImage without = fullProject();
    without.offline_password.clear();
    struct Case {
        const char* what;
        bool existing;  // a readable file (0644) is there first
        // The reference may be bound to the temporary from fullProject() because brace
        // initialization of an aggregate extends its life to that of the array. With a constructor
        // in Case the temporary would die early and the reference would dangle.
        const ProjectImage& project;
        QFileDevice::Permissions others;  // what group and others may do with the result
    };
    const Case cases[] = {
        {"new file with the password", false, fullProject(), {}},
        {"readable file replaced by one with the password", true, fullProject(), {}},
        {"new file without a password", false, without, QFileDevice::ReadGroup | QFileDevice::ReadOther},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.filePath(QStringLiteral("p%1.ini").arg(n++));
        if (c.existing) {
            ASSERT_TRUE(writeFile(path, "old"));
            ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        }
        ASSERT_TRUE(c.project.saveToConfigFile(path));
        const QFileDevice::Permissions p = QFileInfo(path).permissions();
        EXPECT_TRUE(p & QFileDevice::ReadOwner);
        // Only these six bits are compared, so what the owner may do besides reading is left open.
        // An empty set in the table means that none of the six may be set.
        const QFileDevice::Permissions not_owner = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                                   | QFileDevice::ReadOther | QFileDevice::WriteOther
                                                   | QFileDevice::ExeOther;
        EXPECT_EQ(p & not_owner, c.others) << std::hex << int(p);
    }
    ::umask(old_mask);
}

TEST(ConfigFile, OddProgramIsPaddedToAWord)
{
    ProjectImage pj = fullProject();
    pj.program_file.pg_data = bytes({1, 2, 3});
    // The odd size is accepted as it is, and the zero byte appears in the loaded program. A round
    // trip therefore does not keep the length of an odd program: 3 bytes come back as 4.
    pj.program_file.pg_size = 3;
    QByteArray content;
    ASSERT_TRUE(pj.toConfigBytes(&content));
    ProjectImage loaded;
    ASSERT_TRUE(loaded.checkAndLoadFromConfigBytes(withCrc(content), chips()));
    EXPECT_EQ(loaded.program_file.pg_data, bytes({1, 2, 3, 0}));
}

// Starts each test from the default settings, so a test has to set only the keys it is about, and
// puts the defaults back afterwards.
class SettingsRestore : public ::testing::Test {
protected:
    void SetUp() override { cfg.resetToDefaults(); }
    void TearDown() override { cfg.resetToDefaults(); }
    FaceConfig cfg;
    QTemporaryDir dir;
};

TEST_F(SettingsRestore, EveryField)
{
    // The first program words of a 4712 chip must be zero.
    ASSERT_TRUE(writeFile(dir.filePath("prog.bin"), QByteArray(16, '\0') + QByteArray(184, '\x01')));
    // The program is named below without a folder and is looked up from the working folder, so dir
    // has to be current before the load. The guard is a local variable and is gone before the
    // fixture removes dir.
    CwdGuard cwd(dir.path());
    cfg.setConfig({{"current_chip", "TRV4712-S14"},
                   {"project_name", "Restored 1"},
                   {"pj_dld_mode", 2},
                   {"reset_chip", true},
                   {"pg_encode", 1},
                   {"program_file", "prog.bin"},
                   {"pg_addr", 0x100},
                   {"rolling_code_en", true},
                   {"rolling_code_area", 1},
                   {"rolling_code_addr", 4},
                   {"rolling_code_size", 2},
                   {"rolling_code_step", 9},
                   {"rolling_code_data", "0A 0B"},
                   {"offline_en", true},
                   {"offline_times", 55},
                   {"rst_time_sel_en", true},
                   {"rst_time_sel", 6}});
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    ASSERT_TRUE(pj.loadConfigFromFile(cfg, chips()));
    EXPECT_TRUE(pj.isNameChip(QStringLiteral("TRV4712-S14")));
    EXPECT_EQ(pj.chip_version, CHIP_3050);
    EXPECT_EQ(pj.project_name, "Restored 1");
    EXPECT_EQ(pj.dld_mode, 2);
    EXPECT_TRUE(pj.reset_chip);
    EXPECT_EQ(pj.encode_sel, 1);
    EXPECT_EQ(pj.program_file.pg_addr, 0x100u);
    EXPECT_EQ(pj.program_file.pg_size, 200u);
    // A zero byte counts as 256 in this sum and the others as their own value: 16 zeros give 4096,
    // 184 ones give 184, together 4280.
    EXPECT_EQ(pj.program_file.pg_crc, 16u * 256u + 184u);
    EXPECT_EQ(pj.program_file.file_name, "prog.bin");
    EXPECT_TRUE(pj.roll_en);
    EXPECT_EQ(pj.roll_area, EEPROM_AREA);
    EXPECT_EQ(pj.roll_addr, 4);
    EXPECT_EQ(pj.roll_len, 2);
    EXPECT_EQ(pj.roll_step, 9);
    EXPECT_EQ(pj.roll_data, (QVector<quint64>{0x0A, 0x0B}));
    EXPECT_TRUE(pj.offline_en);
    EXPECT_EQ(pj.offline_times, 55);
    // The settings above contain no password, so the limit comes back switched on with an empty
    // one, a state that the binary project file is refused for.
    EXPECT_TRUE(pj.offline_password.isEmpty());
    EXPECT_TRUE(pj.rst_time_sel_en);
    EXPECT_EQ(pj.rst_time_sel, 6);
}

TEST_F(SettingsRestore, BaseAddressWithoutProgramFallsBackToZero)
{
    // No program file is set, so this address must not be taken over, although the load as a whole
    // succeeds.
    cfg.setConfig(QStringLiteral("pg_addr"), 0x100);
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    ASSERT_TRUE(pj.loadConfigFromFile(cfg, chips()));
    EXPECT_EQ(pj.program_file.pg_addr, 0u);
    EXPECT_FALSE(pj.program_file.isDataExist());
    // Defaults: the first chip, the stored default name, rolling code at its default place.
    EXPECT_TRUE(pj.isNameChip(QStringLiteral("TRV4710-E10")));
    EXPECT_EQ(pj.project_name, "TRV470x Project");
    EXPECT_EQ(pj.roll_addr, 0);
    // Six bytes in groups of two, the same 6 bytes that the default rolling value adds to the file
    // in FullProgramFileSize.
    EXPECT_EQ(pj.getRollDataStr(), "0000 0000 0000");
}

TEST_F(SettingsRestore, RefusedValuesKeepWhatWasThere)
{
    ASSERT_TRUE(writeFile(dir.filePath("big.bin"), QByteArray(5000, '\x01')));
    // The values are unknown, out of range or of the wrong type: rst_time_sel_en is the number 1
    // and not a boolean, and leaves the switch off.
    cfg.setConfig({{"current_chip", "NoSuchChip"},
                   {"project_name", "bad/name"},
                   {"pj_dld_mode", 7},
                   {"pg_encode", 3},
                   {"program_file", dir.filePath("big.bin")},
                   {"rolling_code_area", 4},
                   {"rolling_code_step", 999},
                   {"offline_times", 10000000},
                   {"rst_time_sel_en", 1},
                   {"rst_time_sel", 9}});
    ProjectImage pj(QStringLiteral("TRV470x Project"));
    // The result is true although values were refused, so it does not tell a caller which settings
    // took effect; the fields have to be looked at.
    ASSERT_TRUE(pj.loadConfigFromFile(cfg, chips()));
    // An unknown chip name leaves the chip unset. The first chip is not chosen in its place,
    // unlike with the default settings or after a failed load of a project file.
    EXPECT_FALSE(pj.chip.has_value());
    EXPECT_EQ(pj.project_name, "TRV470x Project");
    EXPECT_EQ(pj.dld_mode, DLD_VEXA_CHIP);
    EXPECT_EQ(pj.encode_sel, UN_ENCODE_MEM);
    EXPECT_FALSE(pj.program_file.isLoadFile());
    EXPECT_EQ(pj.roll_area, PROGRAM_AREA);
    EXPECT_EQ(pj.roll_step, 1);
    EXPECT_EQ(pj.offline_times, 100);
    EXPECT_FALSE(pj.rst_time_sel_en);
    EXPECT_EQ(pj.rst_time_sel, 0);
}

} // namespace
