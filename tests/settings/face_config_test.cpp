#include "settings/face_config.h"

#include "file_size_limit.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The settings file as written with every default.
const char kDefaultFile[] =
    "{\r\n"
    "    \"language_mode\": 0,\r\n"
    "    \"config_mode\": 0,\r\n"
    "    \"pg_addr\": 0,\r\n"
    "    \"pj_dld_mode\": 0,\r\n"
    "    \"reset_chip\": false,\r\n"
    "    \"pg_encode\": 0,\r\n"
    "    \"config0_en\": false,\r\n"
    "    \"config0_addr\": 0,\r\n"
    "    \"config0_size\": 2,\r\n"
    "    \"config1_en\": false,\r\n"
    "    \"config1_addr\": 0,\r\n"
    "    \"config1_size\": 2,\r\n"
    "    \"rolling_code_en\": false,\r\n"
    "    \"rolling_code_area\": 0,\r\n"
    "    \"rolling_code_addr\": 0,\r\n"
    "    \"rolling_code_size\": 3,\r\n"
    "    \"rolling_code_step\": 1,\r\n"
    "    \"offline_en\": false,\r\n"
    "    \"offline_times\": 100,\r\n"
    "    \"project_id\": 0,\r\n"
    "    \"set_offline_times\": 100,\r\n"
    "    \"current_chip\": \"\",\r\n"
    "    \"config_file\": \"\",\r\n"
    "    \"job_running\": false,\r\n"
    "    \"job_passed\": 0,\r\n"
    "    \"job_failed\": 0,\r\n"
    "    \"job_target\": 0,\r\n"
    "    \"job_auto\": false,\r\n"
    "    \"project_name\": \"TRV470x Project\",\r\n"
    "    \"program_file\": \"\",\r\n"
    "    \"config0_data\": \"0000 0000\",\r\n"
    "    \"config1_data\": \"0000 0000\",\r\n"
    "    \"rolling_code_data\": \"0000 0000 0000\",\r\n"
    "    \"rst_time_sel_en\": false,\r\n"
    "    \"rst_time_sel\": 0,\r\n"
    "    \"con_rate\": 0\r\n"
    "}";

class FaceConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir_.isValid());
        cfg_.resetToDefaults();
    }
    // Values left in the table would otherwise outlive this fixture object and reach later users
    // of FaceConfig in the same process.
    void TearDown() override { cfg_.resetToDefaults(); }

    QString path(const char* name = "TRV470x Download Tool.temp") const
    {
        // Only the name is joined to the folder; nothing is created. The default name holds
        // spaces, so ordinary saves cover such paths too.
        return dir_.filePath(QString::fromLatin1(name));
    }
    // Must return void because it uses ASSERT macros. A failed ASSERT leaves only this helper, not
    // the calling test, though the test is still marked as failed.
    void writeFile(const QString& p, const QByteArray& bytes) const
    {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }
    static QByteArray readFile(const QString& p)
    {
        QFile f(p);
        // A file that cannot be opened gives the same empty array as an empty file, so comparing
        // with non-empty content also proves that the file exists.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir_;
    FaceConfig cfg_;
};

TEST_F(FaceConfigTest, DefaultTableIsWrittenByteForByte)
{
    ASSERT_TRUE(cfg_.saveToFile(path()));
    EXPECT_EQ(readFile(path()), QByteArray(kDefaultFile));
    // One key for each entry line of kDefaultFile. A new setting changes this number, the default
    // text and the counts in the later tests.
    EXPECT_EQ(FaceConfig::keys().size(), 36);
}

TEST_F(FaceConfigTest, ValuesKeepTheirTypeInTheFile)
{
    // Covers a negative number, a large one that still fits 32 bits, and text with backslashes,
    // quotes, a tab and a newline.
    ASSERT_TRUE(cfg_.setConfig({{QStringLiteral("language_mode"), 1},
                                {QStringLiteral("reset_chip"), true},
                                {QStringLiteral("pg_addr"), -16},
                                {QStringLiteral("offline_times"), 2000000000},
                                {QStringLiteral("program_file"), QStringLiteral("C:\\a b\\\"c\".hex")},
                                {QStringLiteral("project_name"), QStringLiteral("tab\there\nnext")}}));
    const QByteArray bytes = cfg_.toJsonBytes();
    EXPECT_TRUE(bytes.startsWith("{\r\n    \"language_mode\": 1,\r\n"));
    EXPECT_TRUE(bytes.contains("\r\n    \"reset_chip\": true,\r\n"));
    EXPECT_TRUE(bytes.contains("\r\n    \"pg_addr\": -16,\r\n"));
    EXPECT_TRUE(bytes.contains("\r\n    \"offline_times\": 2000000000,\r\n"));
    // The stored text is C:\a b\"c".hex. JSON doubles each backslash and puts one before each
    // quote, so the backslash and quote after "b" become four characters in the file: \\\".
    EXPECT_TRUE(bytes.contains("\r\n    \"program_file\": \"C:\\\\a b\\\\\\\"c\\\".hex\",\r\n"));
    EXPECT_TRUE(bytes.contains("\r\n    \"project_name\": \"tab\\there\\nnext\",\r\n"));
    // The last entry has no comma after it, and no line break follows the closing brace.
    EXPECT_TRUE(bytes.endsWith("\"con_rate\": 0\r\n}"));
}

TEST_F(FaceConfigTest, NonAsciiTextIsEscapedAndRoundTrips)
{
    // A CJK name plus one character beyond the basic plane (written as a surrogate pair).
    const QString name = QString::fromUtf8(u8"项目名称 Ω \U0001F600");
    ASSERT_TRUE(cfg_.setConfig(QStringLiteral("project_name"), name));
    ASSERT_TRUE(cfg_.saveToFile(path()));

    const QByteArray bytes = readFile(path());
    // U+1F600 lies beyond 16 bits, so it takes two escapes: 0x1F600 - 0x10000 = 0xF600, whose
    // upper ten bits give d83d and lower ten bits de00.
    EXPECT_TRUE(bytes.contains(
        "\"project_name\": \"\\u9879\\u76ee\\u540d\\u79f0 \\u03a9 \\ud83d\\ude00\","));
    for (const char c : bytes)
        ASSERT_LT(static_cast<unsigned char>(c), 0x80u) << "the file must be pure ASCII";

    // Without this reset the name would still be in the table, and the check below would pass even
    // if the load did nothing.
    cfg_.resetToDefaults();
    ASSERT_TRUE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.getString(QStringLiteral("project_name")), name);
}

TEST_F(FaceConfigTest, JsonLoadTakesKnownKeysOnly)
{
    writeFile(path(), "{\"language_mode\": 1, \"foo\": 7}");
    ASSERT_TRUE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.getInt(QStringLiteral("language_mode")), 1);
    // An unknown key yields an invalid QVariant, which differs from a known key holding 0 or an
    // empty text.
    EXPECT_FALSE(cfg_.getConfig(QStringLiteral("foo")).isValid());

    ASSERT_TRUE(cfg_.saveToFile(path()));
    const QByteArray saved = readFile(path());
    EXPECT_FALSE(saved.contains("foo"));
    // The expected file is the default text with one value changed, which also proves that the
    // other 35 settings kept their defaults and their order.
    QByteArray expected(kDefaultFile);
    expected.replace("\"language_mode\": 0", "\"language_mode\": 1");
    EXPECT_EQ(saved, expected);
}

TEST_F(FaceConfigTest, JsonValuesAreStoredUnchanged)
{
    // An odd type reaches the reader as it is; the typed readers fall back to the default.
    writeFile(path(), "{\"language_mode\": \"abc\", \"reset_chip\": 2, \"rolling_code_step\": 1.5,"
                      " \"con_rate\": null, \"current_chip\": \"TRV4712-S14\"}");
    ASSERT_TRUE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.getConfig(QStringLiteral("language_mode")).toString(), QStringLiteral("abc"));
    // "abc" is no number, so the reader returns 0, the default of this setting, while the stored
    // text stays as loaded.
    EXPECT_EQ(cfg_.getInt(QStringLiteral("language_mode")), 0);
    // A number other than zero counts as true for the boolean reader, yet the 2 itself is written
    // back below.
    EXPECT_TRUE(cfg_.getBool(QStringLiteral("reset_chip")));
    // 1 is the default of this setting and also what 1.5 gives when cut to a whole number.
    EXPECT_EQ(cfg_.getInt(QStringLiteral("rolling_code_step")), 1);
    EXPECT_EQ(cfg_.getInt(QStringLiteral("con_rate")), 0);
    EXPECT_EQ(cfg_.getString(QStringLiteral("current_chip")), QStringLiteral("TRV4712-S14"));

    const QByteArray bytes = cfg_.toJsonBytes();
    EXPECT_TRUE(bytes.contains("\"language_mode\": \"abc\","));
    EXPECT_TRUE(bytes.contains("\"reset_chip\": 2,"));
    EXPECT_TRUE(bytes.contains("\"rolling_code_step\": 1.5,"));
    EXPECT_TRUE(bytes.endsWith("\"con_rate\": null\r\n}"));
}

// A value kept as it is saves the same way each time the file is read again, also an object
// whose keys hold NUL characters (Qt orders such keys by how the object was built).
TEST_F(FaceConfigTest, KeptObjectsSaveTheSameWayEveryTime)
{
    // The length is given because a plain C string would end at the first NUL. The literal is
    // split before "c" because c is a hex digit and would otherwise become part of the \x00
    // escape.
    const QByteArray odd("{\"current_chip\":{\"\":1,\"\x00" "c\":1,\"\x00\x00s\":1,\"\":{\"\":{\"\":2,\"\":5}}}}", 58);
    ASSERT_TRUE(cfg_.loadFromBytes(odd));
    // The reference is the first save, not the input: key order may change once on the way in, but
    // must then stay stable.
    const QByteArray first = cfg_.toJsonBytes();
    FaceConfig again;
    ASSERT_TRUE(again.loadFromBytes(first));
    EXPECT_EQ(again.toJsonBytes(), first);
}

TEST_F(FaceConfigTest, OldFormIsReadByTheTypeOfEachSetting)
{
    // Mixes both line endings, spaces around key and value, an unknown key, an empty key and a
    // line without an equals sign. The bad lines must not stop the good ones from being read.
    const QByteArray old = "language_mode = 1\r\n"
                           "reset_chip = True\n"
                           "program_file = C:\\a b\\c.hex\n"
                           "foo = 3\n"
                           "= 5\n"
                           "no equals sign here\n"
                           "   rolling_code_step   =   -7   \n"
                           "offline_en = 1\n"
                           "project_name = a = b\n"
                           "offline_times = 12x\n"
                           "set_offline_times = + 5\n";
    writeFile(path(), old);
    ASSERT_TRUE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.getConfig(QStringLiteral("language_mode")), QVariant(1));
    // The word True does not switch the setting on: the value is still the boolean false, whereas
    // the number given to offline_en is taken.
    EXPECT_EQ(cfg_.getConfig(QStringLiteral("reset_chip")), QVariant(false));
    // Backslashes are plain characters in the old form, with no escapes to undo.
    EXPECT_EQ(cfg_.getString(QStringLiteral("program_file")), QStringLiteral("C:\\a b\\c.hex"));
    EXPECT_EQ(cfg_.getInt(QStringLiteral("rolling_code_step")), -7);
    // A boolean setting read from the old form becomes the integer it was written as.
    EXPECT_EQ(cfg_.getConfig(QStringLiteral("offline_en")), QVariant(1));
    EXPECT_TRUE(cfg_.getBool(QStringLiteral("offline_en")));
    // The line is split at its first equals sign, so later ones belong to the value.
    EXPECT_EQ(cfg_.getString(QStringLiteral("project_name")), QStringLiteral("a = b"));
    // "12x" is not read as 12 and "+ 5" is not read as 5. A number must be valid as a whole, or
    // the setting keeps its default of 100.
    EXPECT_EQ(cfg_.getInt(QStringLiteral("offline_times")), 100);
    EXPECT_EQ(cfg_.getInt(QStringLiteral("set_offline_times")), 100);
    EXPECT_FALSE(cfg_.getConfig(QStringLiteral("foo")).isValid());
}

TEST_F(FaceConfigTest, OldFormTextUsesTheSystemCodePage)
{
    const QString name = QString::fromUtf8(u8"项目");
    QTextCodec* codec = QTextCodec::codecForLocale();
    // Which characters can be encoded depends on the locale of the machine running the test, so
    // the test is skipped where this name could not be written at all.
    if (!codec->canEncode(name))
        GTEST_SKIP() << "the locale cannot encode CJK text";
    writeFile(path(), "project_name = " + codec->fromUnicode(name) + "\n");
    ASSERT_TRUE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.getString(QStringLiteral("project_name")), name);
}

// One row of the table below. The bytes are a QByteArray because some cases hold NUL characters.
struct DamagedCase {
    const char* what;
    QByteArray bytes;
    bool kept;  // kept aside before the first save over it
};

// A damaged settings file loads the defaults, and the first save keeps it beside itself under a
// name that says so (once, said on standard error) before writing the new one.
TEST_F(FaceConfigTest, DamagedFilesKeepTheDefaultsAndAreKeptAside)
{
    QByteArray good(kDefaultFile);
    // The damaged variants carry a 1 where the default is 0, so a load that picked up even part of
    // the file would show in the comparison with the defaults.
    good.replace("\"language_mode\": 0", "\"language_mode\": 1");
    QByteArray trailing_comma = good;
    trailing_comma.replace("\"con_rate\": 0", "\"con_rate\": 0,");
    QByteArray latin1 = good;
    // The literal is split because c is a hex digit and would extend the escape. A lone E9 byte
    // followed by "c" is not valid UTF-8.
    latin1.replace("TRV470x Project", "TRV470x Proj\xE9" "ct");
    QByteArray nul = good;
    // Swaps one indenting space for a NUL and leaves the length alone: 2 line break bytes, 1 NUL,
    // 3 spaces and 13 for the quoted key make the 19 given here.
    nul.replace("\r\n    \"config_mode\"", QByteArray("\r\n\0   \"config_mode\"", 19));
    const DamagedCase cases[] = {
        {"half-written JSON", good.left(good.size() / 2), true},
        {"JSON cut before the closing brace", good.left(good.size() - 1), true},
        {"one trailing comma", trailing_comma, true},
        {"one Latin-1 byte", latin1, true},
        {"one NUL byte", nul, true},
        {"empty file", QByteArray(), false},
        {"top level is an array", "[1, 2, 3]", true},
        {"binary noise", QByteArray("\x00\xff\xfe=\x01\n\x80\x81", 8), true},
        {"NUL bytes only", QByteArray(64, '\0'), true},
        {"JSON holding a byte that is no UTF-8", "{\"language_mode\": 1, \"project_name\": \"\xff\"}", true},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString file = dir.filePath("TRV470x Download Tool.temp");
        // The table outlives each pass of the loop, so every case has to start from the defaults
        // again.
        cfg_.resetToDefaults();
        writeFile(file, c.bytes);
        EXPECT_TRUE(cfg_.loadFromFile(file)); // read as the old form
        // The broken JSON texts hold no equals sign, and the one in the binary noise follows no
        // known key, so the old-form reader finds nothing to store.
        EXPECT_EQ(cfg_.toJsonBytes(), QByteArray(kDefaultFile));

        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(cfg_.saveToFile(file));
        // The second save meets a good file and must neither make another copy nor print another
        // message.
        ASSERT_TRUE(cfg_.saveToFile(file));
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(file), QByteArray(kDefaultFile));
        const QStringList kept = QDir(dir.path()).entryList({"TRV470x Download Tool.temp.damaged-*"}, QDir::Files);
        if (c.kept) {
            ASSERT_EQ(kept.size(), 1) << "kept once";
            EXPECT_EQ(readFile(dir.filePath(kept.first())), c.bytes);
            EXPECT_NE(said.find(kept.first().toStdString()), std::string::npos) << said;
            // The first newline being the last character means exactly one line was printed.
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
        } else {
            // An empty file holds nothing worth keeping, so it is replaced without a copy or a
            // message.
            EXPECT_TRUE(kept.isEmpty());
            EXPECT_EQ(said, "");
        }
    }
}

TEST_F(FaceConfigTest, ReadableFilesAreNotKeptAside)
{
    // A good file, an old-form file and a JSON object without a known key are read, not damaged.
    for (const QByteArray& bytes : {QByteArray(kDefaultFile), QByteArray("language_mode = 1\n"), QByteArray("{}")}) {
        QTemporaryDir dir;
        const QString file = dir.filePath("TRV470x Download Tool.temp");
        writeFile(file, bytes);
        ASSERT_TRUE(cfg_.loadFromFile(file));
        ASSERT_TRUE(cfg_.saveToFile(file));
        // Listing the whole folder shows that neither a set-aside copy nor a leftover working file
        // remains.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"TRV470x Download Tool.temp"});
    }
}

TEST_F(FaceConfigTest, OversizedFileIsNotReadAndIsKeptAside)
{
    // The text stays valid JSON, with about 2 MiB of digits in rolling_code_data, so its size is
    // the only reason to refuse it.
    const QByteArray big = QByteArray(kDefaultFile).replace("0000 0000 0000", QByteArray(2 * 1024 * 1024, '1'));
    writeFile(path(), big);
    // Unlike a damaged file, which loads as true with the defaults, a file that is too large makes
    // the load itself fail.
    EXPECT_FALSE(cfg_.loadFromFile(path()));
    EXPECT_EQ(cfg_.toJsonBytes(), QByteArray(kDefaultFile));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(cfg_.saveToFile(path()));
    ::testing::internal::GetCapturedStderr();
    const QStringList kept = QDir(dir_.path()).entryList({"*.damaged-*"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(QFileInfo(dir_.filePath(kept.first())).size(), big.size());
}

// A settings file that is a pipe, or a link to a device, is never opened: reading it would
// block or never end. Nothing is saved over a pipe either.
TEST_F(FaceConfigTest, PipesAndDevicesAreNotRead)
{
    const QString fifo = path("fifo.temp");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Opening a pipe for reading normally waits for a writer. The load runs on its own thread so
    // that a blocked call becomes a test failure instead of a hang.
    auto load = std::async(std::launch::async, [&] { return FaceConfig().loadFromFile(fifo); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Unblock the reader so that the test can end.
        QFile writer(fifo);
        // Opening the write end releases a reader stuck in open, and closing it gives that reader
        // the end of the file.
        writer.open(QIODevice::WriteOnly);
        writer.close();
        load.wait();
        FAIL() << "loading a pipe blocked";
    }
    EXPECT_FALSE(load.get());
    const QString link = path("link.temp");
    ASSERT_TRUE(QFile::link(fifo, link));
    EXPECT_FALSE(cfg_.saveToFile(fifo));
    // The check has to follow the link: saving through it must fail just as saving to the pipe
    // directly does.
    EXPECT_FALSE(cfg_.saveToFile(link));
    // A save that replaced its target by renaming would have left a regular file here.
    EXPECT_FALSE(QFileInfo(fifo).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    const QString zero = path("zero.temp");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    EXPECT_FALSE(cfg_.loadFromFile(zero));
    EXPECT_EQ(cfg_.toJsonBytes(), QByteArray(kDefaultFile));
}

TEST_F(FaceConfigTest, FailedSaveLeavesThePreviousFile)
{
    ASSERT_TRUE(cfg_.saveToFile(path()));
    // The table now differs from the file on disk, so any failed save that still wrote something
    // would be noticed.
    cfg_.setConfig(QStringLiteral("language_mode"), 1);
    // The target cannot be replaced: it is a folder, or its folder does not exist.
    const QString folder = path("occupied");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(cfg_.saveToFile(folder));
    EXPECT_FALSE(cfg_.saveToFile(path("missing-folder/x.temp")));
    {
        // The disk fills up while the new file is written.
        FileSizeLimit full(100);
        // Here the path is writable and the failure comes midway through the write. The block ends
        // before the last save, which has to succeed.
        EXPECT_FALSE(cfg_.saveToFile(path()));
    }
    EXPECT_EQ(readFile(path()), QByteArray(kDefaultFile));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A later successful save replaces the file completely.
    ASSERT_TRUE(cfg_.saveToFile(path()));
    EXPECT_TRUE(readFile(path()).startsWith("{\r\n    \"language_mode\": 1,"));
    // The failed attempts must not leave partial files behind either.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{"TRV470x Download Tool.temp"});
}

TEST_F(FaceConfigTest, GetAndSetOnlyTouchKnownKeys)
{
    const QVariantList values = cfg_.getConfig(
        QStringList{QStringLiteral("language_mode"), QStringLiteral("nope"), QStringLiteral("project_name")});
    // Unknown keys are left out rather than returned as blanks, so positions shift: project_name
    // is third in the request but second in the result.
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0), QVariant(0));
    EXPECT_EQ(values.at(1).toString(), QStringLiteral("TRV470x Project"));

    // Keys are case-sensitive, so neither name is known. The call returns false when it has
    // nothing to set, as with the empty list below.
    EXPECT_FALSE(cfg_.setConfig({{QStringLiteral("nope"), 1}, {QStringLiteral("Language_Mode"), 1}}));
    EXPECT_FALSE(cfg_.setConfig(QList<QPair<QString, QVariant>>{}));
    // One known key is enough for true; the unknown one beside it is ignored.
    EXPECT_TRUE(cfg_.setConfig({{QStringLiteral("nope"), 1}, {QStringLiteral("con_rate"), 3}}));
    EXPECT_EQ(cfg_.getInt(QStringLiteral("con_rate")), 3);
    // One line break after the opening brace and one after each of the 36 entries make 37, so no
    // setting was added.
    EXPECT_EQ(cfg_.toJsonBytes().count("\r\n"), 37);
}

// Two objects are two tables: a value set, a file loaded (damaged or not) or a reset in one
// leaves the other as it was.
TEST_F(FaceConfigTest, EachObjectHoldsItsOwnTable)
{
    const QString chip = cfg_.getString(QStringLiteral("current_chip"));
    FaceConfig other;
    other.setConfig(QStringLiteral("current_chip"), QStringLiteral("TRV4713-S14"));
    EXPECT_EQ(other.getString(QStringLiteral("current_chip")), QStringLiteral("TRV4713-S14"));
    EXPECT_EQ(cfg_.getString(QStringLiteral("current_chip")), chip);

    cfg_.setConfig(QStringLiteral("con_rate"), 3);
    writeFile(path(), "[1, 2, 3]");
    EXPECT_TRUE(other.loadFromFile(path()));  // damaged: read as the old form
    EXPECT_TRUE(other.isDamaged());
    EXPECT_FALSE(cfg_.isDamaged());
    other.resetToDefaults();
    EXPECT_EQ(cfg_.getInt(QStringLiteral("con_rate")), 3);
    EXPECT_EQ(other.getString(QStringLiteral("current_chip")), chip);
}

TEST_F(FaceConfigTest, ConcurrentUseAlwaysSavesAWholeTable)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([this, t] {
            FaceConfig& cfg = cfg_;
            for (int i = 0; i < 300; ++i) {
                cfg.setConfig({{QStringLiteral("pg_addr"), i}, {QStringLiteral("project_id"), t}});
                cfg.getConfig(QStringList{QStringLiteral("pg_addr"), QStringLiteral("project_id")});
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cfg_.saveToFile(path()));
        const QJsonDocument doc = QJsonDocument::fromJson(readFile(path()));
        ASSERT_TRUE(doc.isObject());
        EXPECT_EQ(doc.object().size(), 36);
    }
    for (std::thread& th : threads)
        th.join();
}

} // namespace
