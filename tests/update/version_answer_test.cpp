// The version answer's line rules and the body's character set.
#include "update/version_answer.h"

#include "qt_printers.h"

#include <QTextCodec>

#include <gtest/gtest.h>

namespace {

// Checks the two static steps that make a version answer usable, on fixed input and without a
// network. decodeBody turns raw bytes and a content type into text, and parse reads such text line
// by line into ok, version and fileurl. Its text result is what parse takes, so decoding comes
// first. The table pins both what is accepted and that a rejected answer carries no partial
// values.
TEST(VersionAnswer, LineRules)
{
    struct Case {
        const char* body;
        bool ok;
        int version;
        const char* fileurl;
    };
    // Blanks and the carriage return around names and values are dropped, so "  version  =  23001
    // \r" gives 23001. A later good value replaces an earlier one, but a later bad value spoils
    // the whole answer: 24000 followed by 2.4 fails. 99999999999 exceeds the largest 32-bit int,
    // 2147483647, and is refused, not cut.
    const Case cases[] = {
        {"version=24000\nfileurl=http://h/a.zip\n", true, 24000, "http://h/a.zip"},
        {"  version  =  23001 \r\nfileurl= http://h/b.zip\r\n", true, 23001, "http://h/b.zip"},
        {"fileurl=http://h/a.zip\nversion=1\nversion=2", true, 2, "http://h/a.zip"},          // later line wins
        {"fileurl=http://h/a.zip\nfileurl=http://h/c.zip\nversion=5", true, 5, "http://h/c.zip"},
        {"name=x\nversion=7\n=skipped\nno equals\nfileurl=u=v", true, 7, "u=v"},               // first '=' splits
        {"version=+8\nfileurl=u", true, 8, "u"},
        {"Version=24000\nfileurl=u", false, -1, ""},                                            // names are exact
        {"version=24000", false, -1, ""},                                                       // no fileurl
        {"version=24000\nfileurl=  ", false, -1, ""},                                           // empty address
        {"fileurl=u", false, -1, ""},                                                           // no version
        {"version=-1\nfileurl=u", false, -1, ""},                                               // -1 means none
        {"version=abc\nfileurl=u", false, -1, ""},                                              // not a number
        {"version=24000\nversion=2.4\nfileurl=u", false, -1, ""},                               // any bad value fails
        {"version=0x10\nfileurl=u", false, -1, ""},
        {"version=99999999999\nfileurl=u", false, -1, ""},                                      // does not fit
        {"version=\nfileurl=u", false, -1, ""},
        {"", false, -1, ""},
        {"<html>404</html>", false, -1, ""},
    };
    for (const Case& c : cases) {
        const VersionAnswer a = VersionAnswerParser::parse(QString::fromUtf8(c.body));
        EXPECT_EQ(a.ok, c.ok) << c.body;
        EXPECT_EQ(a.version, c.version) << c.body;
        // On failure the address is empty even if a good fileurl line was read.
        EXPECT_EQ(a.fileurl, QString::fromUtf8(c.fileurl)) << c.body;
    }
}

TEST(VersionAnswer, BodyWithoutCharsetIsUtf8)
{
    const QByteArray utf8 = QString::fromUtf8(u8"新版本 ü").toUtf8();
    // In Latin-1 the letters ü and ß are single bytes that do not form valid UTF-8, so the right
    // text can come out only if the charset parameter is obeyed.
    const QByteArray latin1 = QString::fromUtf8(u8"Grüße").toLatin1();
    EXPECT_EQ(VersionAnswerParser::decodeBody(utf8, QByteArray()), QString::fromUtf8(u8"新版本 ü"));
    EXPECT_EQ(VersionAnswerParser::decodeBody(utf8, "text/plain"), QString::fromUtf8(u8"新版本 ü"));
    // An unknown charset falls back to UTF-8 instead of failing.
    EXPECT_EQ(VersionAnswerParser::decodeBody(utf8, "text/plain; charset=no-such-set"), QString::fromUtf8(u8"新版本 ü"));
    EXPECT_EQ(VersionAnswerParser::decodeBody(latin1, "text/plain; charset=ISO-8859-1"), QString::fromUtf8(u8"Grüße"));
    // The parameter is found without a blank after the semicolon, in upper case and with its value
    // in quotes.
    EXPECT_EQ(VersionAnswerParser::decodeBody(latin1, "text/plain;CHARSET=\"iso-8859-1\""), QString::fromUtf8(u8"Grüße"));
    // The bytes come from Qt's own GBK codec, so this line needs a Qt build that has it;
    // codecForName returns null otherwise.
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(u8"修复"));
    EXPECT_EQ(VersionAnswerParser::decodeBody(gbk, "text/markdown; charset=GBK"), QString::fromUtf8(u8"修复"));
}

} // namespace
