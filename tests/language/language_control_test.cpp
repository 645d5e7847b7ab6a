#include "language/language_control.h"
#include "language/reason_text.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

QString u(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

TEST(LanguageTable, HoldsTheKeysInOrderWithBothTexts)
{
    const QStringList keys = LanguageControl::keys();
    ASSERT_EQ(keys.size(), 411);
    EXPECT_EQ(keys.first(), QStringLiteral("FILE"));
    EXPECT_EQ(keys.at(20), QStringLiteral("YES"));
    EXPECT_EQ(keys.at(144), QStringLiteral("DLD_PROJECT"));
    EXPECT_EQ(keys.last(), QStringLiteral("STORE_GAVE_UP"));
    EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), 411) << "duplicate key";

    LanguageControl lang;
    ASSERT_TRUE(lang.loadLanguage());
    const QRegularExpression identifier(QStringLiteral("^[A-Z][A-Z0-9_]*$"));
    for (const QString& key : keys) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(identifier.match(key).hasMatch());
        lang.selLanguageMode(0);
        const QString zh = lang.getStr(key);
        lang.selLanguageMode(1);
        const QString en = lang.getStr(key);
        EXPECT_FALSE(zh.isEmpty());
        EXPECT_FALSE(en.isEmpty());
        // The placeholders of both languages match, so one format call serves both.
        const QRegularExpression ph(QStringLiteral("%[sd]"));
        QStringList zhPh, enPh;
        for (auto it = ph.globalMatch(zh); it.hasNext();)
            zhPh << it.next().captured();
        for (auto it = ph.globalMatch(en); it.hasNext();)
            enPh << it.next().captured();
        EXPECT_EQ(zhPh, enPh);
    }
}

struct TextCase {
    const char* key;
    const char* english;
    const char* chinese;
};

// Compares whole texts, including placeholders, quotes and line breaks. The mode is switched twice
// for each key on one loaded table, so selecting a language must not need another load.
TEST(LanguageTable, TextsOfBothLanguages)
{
    const TextCase cases[] = {
        {"FILE", "File", u8"文件"},
        {"DOWNLOAD", "Download", u8"下载"},
        {"CHECK_UP_FAIL", "Error occurred when checking updates!", u8"检测更新时发送错误！"},
        {"OK", "Ok", u8"确定"},
        {"YES", "Yes", u8"是(Y)"},
        {"NO", "No", u8"否(N)"},
        {"REMAIN_TIMES", "Remaining times", u8"剩余次数"},
        {"RET_SUCCESS", "Success!", u8"成功！"},
        {"RET_FAIL", "Failure!", u8"失败！"},
        {"DLD_SUCCESS", "Download successfully!", u8"下载成功！"},
        {"DLD_PROJECT", "Download the \"%s\" project program", u8"下载 \"%s\" 项目目程序"},
        {"DEL_ID_PJ", "Delete the project program ID %d in VEXA", u8"删除 VEXA 内编号%d 项目程序"},
        {"VXA_BOOT",
         "Description VEXA was detected as the bootloader program.\n"
         "Would you like to download the updated Vexa firmware program?",
         u8"检测到 VEXA 为 bootloader 程序。\n是否要下载更新 VEXA 固件程序？"},
        {"VXA_UP_FAIL",
         "VEXA program update fail!\nManually update the file according to the help document method",
         u8"VEXA 程序更新失败!\n请按照帮助文档方法手动更新"},
        {"CHIP_IMAGE", "Chip type information", u8"芯片型号信息"},
        {"RST_TIME_SEL", "Power-on reset time selection", u8"上电复位时间选择"},
        {"STORAFE_AREA", "Storage area selection", u8"存储区选择"},
    };
    LanguageControl lang;
    ASSERT_TRUE(lang.loadLanguage());
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_TRUE(lang.selLanguageMode(1));
        EXPECT_EQ(lang.getStr(c.key), u(c.english));
        ASSERT_TRUE(lang.selLanguageMode(0));
        EXPECT_EQ(lang.getStr(c.key), u(c.chinese));
    }
}

TEST(LanguageControlTest, ModeAcceptsOnlyZeroAndOne)
{
    LanguageControl lang;
    ASSERT_TRUE(lang.loadLanguage());
    EXPECT_EQ(lang.languageMode(), 0);
    EXPECT_EQ(lang.getStr("DOWNLOAD"), u(u8"下载"));

    // Mode 1 is chosen before the bad values because 0 is the starting mode: a refused value that
    // fell back to 0 would go unnoticed otherwise.
    EXPECT_TRUE(lang.selLanguageMode(1));
    for (const int bad : {2, -1, 100}) {
        EXPECT_FALSE(lang.selLanguageMode(bad));
        EXPECT_EQ(lang.languageMode(), 1);
    }
    EXPECT_EQ(lang.getStr("DOWNLOAD"), QStringLiteral("Download"));
    // The %s of asprintf takes a char pointer, not a QString. The temporary byte array behind the
    // format lives until the end of the full expression, so its pointer stays valid for the call.
    EXPECT_EQ(QString::asprintf(lang.getStr("CKING_UPDATE").toUtf8().constData(),
                                "TRV470x Download Tool"),
              QStringLiteral("Checking update for TRV470x Download Tool ..."));
}

// A lookup before loading is allowed and gives empty text. QString() compares equal to any empty
// string, so null and empty are not told apart here.
TEST(LanguageControlTest, MissingKeyOrTableGivesEmptyText)
{
    LanguageControl lang;
    EXPECT_FALSE(lang.isLoaded());
    EXPECT_EQ(lang.getStr("FILE"), QString());

    ASSERT_TRUE(lang.loadLanguage());
    for (const int mode : {0, 1}) {
        lang.selLanguageMode(mode);
        EXPECT_EQ(lang.getStr("NOT_A_KEY"), QString());
        // Lookup is case-sensitive: FILE exists, file does not.
        EXPECT_EQ(lang.getStr("file"), QString());
        EXPECT_EQ(lang.getStr(""), QString());
    }
}

TEST(LanguageControlTest, ABrokenEntryInstallsNoTable)
{
    // The complete entry stands first on purpose: a loader that stored entries as it read them
    // would already hold FILE when it met the null text of EXIT. The whole table has to be
    // refused.
    const LanguageEntry broken[] = {
        {"FILE", {"a", "b"}},
        {"EXIT", {"c", nullptr}},
    };
    LanguageControl lang;
    EXPECT_FALSE(lang.loadLanguage(broken, 2));
    EXPECT_FALSE(lang.isLoaded());
    EXPECT_EQ(lang.getStr("FILE"), QString());
}

TEST(MessageBoxSheet, HasOneRulePerStandardButton)
{
    const auto& rules = LanguageControl::messageBoxButtonTexts();
    ASSERT_EQ(rules.size(), 19);
    const QString en = LanguageControl::messageBoxStyleSheet(1);
    const QString zh = LanguageControl::messageBoxStyleSheet(0);
    // An unknown mode gets the Chinese sheet here, whereas selLanguageMode refuses it and keeps
    // the current mode.
    EXPECT_EQ(LanguageControl::messageBoxStyleSheet(7), zh);
    for (const auto& r : rules) {
        SCOPED_TRACE(r.qt_text);
        // English labels are Qt's texts without the mnemonic ampersand.
        EXPECT_EQ(QString::fromLatin1(r.english), QString::fromLatin1(r.qt_text).remove('&'));
        // The rule selects a button by the text Qt gave it, mnemonic ampersand included. A label
        // such as "&Yes" is therefore matched with the ampersand and replaced by "Yes".
        const QString selector = QStringLiteral("QMessageBox QPushButton[text=\"%1\"]")
                                     .arg(QString::fromLatin1(r.qt_text));
        EXPECT_TRUE(en.contains(selector + QStringLiteral(" { qproperty-text: \"%1\"; }")
                                               .arg(QString::fromLatin1(r.english))));
        EXPECT_TRUE(zh.contains(selector + QStringLiteral(" { qproperty-text: \"%1\"; }")
                                               .arg(QString::fromUtf8(r.chinese))));
    }
}

// Saves the application's style sheet before each test and puts it back afterwards, so that
// neither the order of tests nor a failed assertion leaves translated buttons to others.
class MessageBoxLanguage : public ::testing::Test {
protected:
    void SetUp() override { saved_ = qApp->styleSheet(); }
    void TearDown() override { qApp->setStyleSheet(saved_); }

    // The texts the buttons of a fresh box show once it is polished.
    static QMap<QMessageBox::StandardButton, QString> shownTexts(QMessageBox::StandardButtons buttons)
    {
        // Each call builds a new box because Qt applies qproperty rules only once, when a widget
        // is polished; an existing box would keep its old texts after a language change. Showing
        // it polishes the buttons without the blocking of exec.
        QMessageBox box(QMessageBox::Question, QStringLiteral("t"), QStringLiteral("x"), buttons);
        box.show();
        QApplication::processEvents();
        QMap<QMessageBox::StandardButton, QString> out;
        // Keyed by standard button, since the order of the buttons differs between platforms.
        for (QAbstractButton* b : box.buttons())
            out.insert(box.standardButton(b), b->text());
        box.hide();
        return out;
    }

    QString saved_;
};

TEST_F(MessageBoxLanguage, ButtonsFollowTheLanguage)
{
    LanguageControl lang;
    lang.setMessageBoxLanguage(qApp, 0);
    auto texts = shownTexts(QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(texts.value(QMessageBox::Yes), u(u8"是(Y)"));
    EXPECT_EQ(texts.value(QMessageBox::No), u(u8"否(N)"));

    texts = shownTexts(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Retry);
    EXPECT_EQ(texts.value(QMessageBox::Ok), u(u8"确定"));
    EXPECT_EQ(texts.value(QMessageBox::Cancel), u(u8"取消"));
    EXPECT_EQ(texts.value(QMessageBox::Retry), u(u8"重试"));

    lang.setMessageBoxLanguage(qApp, 1);
    texts = shownTexts(QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll);
    EXPECT_EQ(texts.value(QMessageBox::Yes), QStringLiteral("Yes"));
    EXPECT_EQ(texts.value(QMessageBox::No), QStringLiteral("No"));
    EXPECT_EQ(texts.value(QMessageBox::YesToAll), QStringLiteral("Yes to All"));
}

TEST_F(MessageBoxLanguage, SameModeIsAppliedOnlyOnce)
{
    LanguageControl lang;
    lang.setMessageBoxLanguage(nullptr, 1); // no application: nothing, and not remembered
    // Shows that the call without an application left no trace: had it recorded mode 1, this one
    // would be taken as a repeat and set no sheet.
    lang.setMessageBoxLanguage(qApp, 1);
    EXPECT_EQ(qApp->styleSheet(), LanguageControl::messageBoxStyleSheet(1));

    // A foreign sheet serves as a marker, because setting the same language sheet again would
    // otherwise be invisible. It survives the repeated mode 1.
    qApp->setStyleSheet(QStringLiteral("QWidget { color: red; }"));
    lang.setMessageBoxLanguage(qApp, 1);
    EXPECT_EQ(qApp->styleSheet(), QStringLiteral("QWidget { color: red; }"));

    // A changed mode replaces the whole application sheet, so the marker is lost rather than
    // merged.
    lang.setMessageBoxLanguage(qApp, 0);
    EXPECT_EQ(qApp->styleSheet(), LanguageControl::messageBoxStyleSheet(0));
}

} // namespace

namespace {

// The record's English reasons: counted by kind, and told in either language from their keys.
TEST(ReasonText, KindsAndBothLanguagesOfTheRecordedReasons)
{
    LanguageControl lang;
    ASSERT_TRUE(lang.loadLanguage());
    const struct {
        const char* reason;
        const char* kind;
        const char* chinese;
    } cases[] = {
        {"verify mismatch at 0x000C: expected 0x140C, read 0x140D", "verify mismatch",
         "校验不一致，地址 0x000C：应为 0x140C，读出 0x140D"},
        {"verify mismatch", "verify mismatch", "校验不一致"},
        {"not blank", "not blank", "芯片非空白（已烧录过），未写入"},
        {"blank check: no chip", "blank check: no chip", "空白检查：没有芯片"},
        {"program to the chip: the chip refused the write (already burned or not blank)",
         "program to the chip: the chip refused the write (already burned or not blank)",
         "写入程序到芯片：芯片拒绝写入（已烧录或非空白）"},
        {"rolling code burned 0000 0001, reserved 0000 0002", "rolling code differs from the reserved serial",
         "烧录的滚码 0000 0001 与预留的 0000 0002 不同"},
        {"programmer busy", "programmer busy", "VEXA 忙"},
        // Words the tool does not write stay as they are, in both languages.
        {"frobnicated: twice", "frobnicated: twice", "frobnicated: twice"},
        {"blank check: frobnicated", "blank check: frobnicated", "空白检查：frobnicated"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        const QString reason = QString::fromUtf8(c.reason);
        EXPECT_EQ(reason_text::kind(reason), QString::fromUtf8(c.kind));
        lang.selLanguageMode(0);
        EXPECT_EQ(reason_text::inLanguage(lang, reason), QString::fromUtf8(c.chinese));
        lang.selLanguageMode(1);
        EXPECT_EQ(reason_text::inLanguage(lang, reason), reason);
    }
}

} // namespace
