// The unlock password of the hidden page: the default's hash, a stored hash, damaged stores,
// and `trv470x-cli unlock-password set`, which sets the serial store's supervisor's password.
#include "unlock/unlock_password.h"
#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"
#include "program_run.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The tests hold the clear text because the programs carry only its hash. It has to stay in step
// with UnlockPassword::DEFAULT_HASH, and the binary search further down looks for exactly these
// characters.
const QString DEFAULT_PASSWORD = QStringLiteral("Morvane_407K");

// Returns void because ASSERT_TRUE needs it. A failed open ends only this helper and not the
// calling test, which goes on with the failure recorded. The QFile destructor flushes and closes,
// so the bytes are on disk when the caller reads them back.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened looks the same as an empty one, so a test that checks for absent
// text must first make sure that something was read.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs the program with `folder` as its working directory and feeds it the passwords as input, not
// as arguments.
testcommon::ProgramRun runCli(const QString& folder, const QByteArray& input, const QStringList& args)
{
    testcommon::ProgramStart s;
    s.args = args;
    s.folder = folder;
    s.input = input;
    s.timeout_ms = 30000;
    return testcommon::runProgram(s);
}

} // namespace

TEST(UnlockPassword, WithoutAStoreTheDefaultUnlocks)
{
    // The folder stays empty, which is a different case from a file that exists but cannot be
    // used: only the missing file lets the default through.
    QTemporaryDir dir;
    const UnlockPassword unlock(dir.path());
    EXPECT_EQ(unlock.source(), UnlockPassword::Source::Default);
    EXPECT_TRUE(unlock.verify(DEFAULT_PASSWORD));
    EXPECT_FALSE(unlock.verify(QStringLiteral("morvane_407k")));  // exact comparison
    EXPECT_FALSE(unlock.verify(QStringLiteral("Morvane_407K ")));
    EXPECT_FALSE(unlock.verify(QString()));
}

TEST(UnlockPassword, ANewPasswordIsStoredOnlyAsAHash)
{
    QTemporaryDir dir;
    // Characters outside ASCII and a space show that storing and checking agree on the UTF-8
    // bytes: setPassword() takes bytes, verify() takes a QString.
    const QByteArray secret = QStringLiteral(u"新的 Geheimnis").toUtf8();
    QString error;
    ASSERT_TRUE(UnlockPassword::setPassword(dir.path(), secret, &error)) << error.toStdString();

    const QByteArray stored = readFile(UnlockPassword::filePath(dir.path()));
    EXPECT_FALSE(stored.contains(secret));
    // The ASCII half is searched separately because a file that wrote the first two characters as
    // JSON escapes would slip past the search for the whole secret.
    EXPECT_FALSE(stored.contains("Geheimnis"));
    EXPECT_TRUE(QJsonDocument::fromJson(stored).object().value("fun_password").toString().startsWith("$argon2id$"));

    const UnlockPassword unlock(dir.path());
    EXPECT_EQ(unlock.source(), UnlockPassword::Source::File);
    EXPECT_TRUE(unlock.verify(QString::fromUtf8(secret)));
    // A stored password replaces the default; the two are not valid side by side.
    EXPECT_FALSE(unlock.verify(DEFAULT_PASSWORD));
}

TEST(UnlockPassword, ADamagedStoreUnlocksNothing)
{
    struct Case {
        const char* what;
        QByteArray content;
    };
    // Each file exists but yields no usable hash. Two cases hold the default password itself, so a
    // fallback to the default or a plain text comparison would show up in verify(). The array
    // holds text that begins like a hash, but not under the fun_password member.
    const Case cases[] = {
        {"empty file", ""},
        {"not JSON", "fun_password = Morvane_407K"},
        {"no hash member", "{\"other\": 1}"},
        {"the password in the clear", "{\"fun_password\": \"Morvane_407K\"}"},
        {"a JSON array", "[\"$argon2id$v=19$m=65536,t=2,p=1$x$y\"]"},
        {"far too large", QByteArray(10000, ' ') + "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        writeFile(UnlockPassword::filePath(dir.path()), c.content);
        const UnlockPassword unlock(dir.path());
        EXPECT_EQ(unlock.source(), UnlockPassword::Source::Damaged);
        EXPECT_FALSE(unlock.error().isEmpty());
        EXPECT_FALSE(unlock.verify(DEFAULT_PASSWORD));
    }
}

TEST(UnlockPassword, RefusedPasswordsLeaveTheStoreAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(UnlockPassword::setPassword(dir.path(), "first"));
    // A snapshot of the bytes, so that a refused call that rewrote the file would be noticed even
    // if the first password still worked.
    const QByteArray before = readFile(UnlockPassword::filePath(dir.path()));

    QString error;
    EXPECT_FALSE(UnlockPassword::setPassword(dir.path(), QByteArray(), &error));
    EXPECT_FALSE(error.isEmpty());
    // One byte over the limit is the shortest length that must fail; the last check of this file
    // covers the limit itself.
    EXPECT_FALSE(UnlockPassword::setPassword(dir.path(), QByteArray(UnlockPassword::MAX_LEN + 1, 'a')));
    EXPECT_TRUE(UnlockPassword::setPassword(dir.path() + "/missing/folder", "second", &error) == false);
    EXPECT_EQ(readFile(UnlockPassword::filePath(dir.path())), before);
    EXPECT_TRUE(UnlockPassword(dir.path()).verify(QStringLiteral("first")));
}

TEST(UnlockPassword, TheProgramsCarryNoClearTextPassword)
{
    for (const char* exe : {"/src/app/trv470x-download-tool", "/src/cli/trv470x-cli"}) {
        SCOPED_TRACE(exe);
        const QByteArray bytes = readFile(QStringLiteral(TRV_BINARY_DIR) + exe);
        // Without this guard a program that was not built would give an empty array, which
        // contains no password and would pass the next check.
        ASSERT_FALSE(bytes.isEmpty());
        EXPECT_FALSE(bytes.contains(DEFAULT_PASSWORD.toLatin1()));
        // Finding the hash proves that the search works on this binary, which gives the negative
        // result above its weight.
        EXPECT_TRUE(bytes.contains(UnlockPassword::DEFAULT_HASH));
    }
}

// `unlock-password set` sets the supervisor's password of the serial store, not a file of the
// working folder; once the store has one, the old password comes first. An older tool's .unlock
// file is taken into a store without a password once; the hidden page's built-in password is
// never a supervisor's.
TEST(UnlockPasswordCli, SetStoresTheSupervisorsPasswordInTheStoreAfterTheOldOne)
{
    QTemporaryDir dir;
    const QString store = QStringLiteral("sqlite://") + dir.filePath(QStringLiteral("line.sqlite3"));
    const QStringList set = {QStringLiteral("--json"), QStringLiteral("unlock-password"), QStringLiteral("set"),
                             QStringLiteral("--store"), store};
    // Opens the store afresh on each call, so the answer comes from what the finished program left
    // on disk. It uses EXPECT because a lambda that returns a value cannot use ASSERT.
    auto check = [&](const QByteArray& password) {
        StoreLocation where;
        QString error;
        EXPECT_TRUE(store_location::parse(store, &where, &error));
        SerialLedger l;
        EXPECT_TRUE(l.open(where, &error)) << error.toStdString();
        return l.checkSupervisor(password, nullptr, &error);
    };
    // The store has no password yet, so the first line is the new one. The carriage return is cut
    // off with the line end, while the inner spaces stay: the check below succeeds with "shop
    // floor 7".
    testcommon::ProgramRun run = runCli(dir.path(), "shop floor 7\r\nsecond line ignored\n", set);
    EXPECT_EQ(run.rc, 0) << run.err.constData();
    EXPECT_TRUE(run.json().value("ok").toBool());
    EXPECT_FALSE(QFile::exists(UnlockPassword::filePath(dir.path())));
    EXPECT_EQ(check("shop floor 7"), SupervisorCheck::Granted);

    // From here on the first line is read as the old password and the second as the new one.
    run = runCli(dir.path(), "not the old one\nnew pw\n", set);
    EXPECT_EQ(run.rc, 1);
    EXPECT_TRUE(run.json().value("error").toString().contains("old supervisor's password is wrong"))
        << run.err.constData();
    run = runCli(dir.path(), "shop floor 7\nnew pw\n", set);
    EXPECT_EQ(run.rc, 0) << run.err.constData();
    EXPECT_EQ(check("new pw"), SupervisorCheck::Granted);
    // The old password has to stop working, otherwise the change would only have added a second
    // one.
    EXPECT_EQ(check("shop floor 7"), SupervisorCheck::Wrong);

    // An older .unlock file: taken into the store that has none, then the old password is its.
    QTemporaryDir older;
    // The file lies in the folder the program runs in, and the store beside it does not exist yet.
    // The old password given is therefore the one from the file.
    ASSERT_TRUE(UnlockPassword::setPassword(older.path(), "from the file"));
    const QString other = QStringLiteral("sqlite://") + older.filePath(QStringLiteral("other.sqlite3"));
    const QStringList set_other = {QStringLiteral("unlock-password"), QStringLiteral("set"), QStringLiteral("--store"),
                                   other};
    run = runCli(older.path(), "from the file\nnewer\n", set_other);
    EXPECT_EQ(run.rc, 0) << run.err.constData();
    EXPECT_TRUE(run.err.contains("was taken from")) << run.err.constData();

    QTemporaryDir fresh;
    // One line is enough for a store without a password, so the refusal concerns the password
    // itself and not a missing old one.
    run = runCli(fresh.path(), DEFAULT_PASSWORD.toUtf8() + "\n",
                 {QStringLiteral("unlock-password"), QStringLiteral("set"), QStringLiteral("--store"),
                  QStringLiteral("sqlite://") + fresh.filePath(QStringLiteral("s.sqlite3"))});
    EXPECT_EQ(run.rc, 1);
    EXPECT_TRUE(run.err.contains("built-in password")) << run.err.constData();
}

TEST(UnlockPasswordCli, BadInputIsRefusedAndWritesNothing)
{
    struct Case {
        const char* what;
        QByteArray input;
        QStringList args;
    };
    const QStringList set = {QStringLiteral("--json"), QStringLiteral("unlock-password"), QStringLiteral("set")};
    // These are usage errors with exit code 2, unlike the refusals above, which end with 1. In the
    // second case the later line must not be taken in place of the empty first one.
    const Case cases[] = {
        {"empty input", "", set},
        {"empty first line", "\nlater\n", set},
        {"longer than the limit", QByteArray(UnlockPassword::MAX_LEN + 1, 'x') + "\n", set},
        {"no sub-command", "pw\n", {QStringLiteral("--json"), QStringLiteral("unlock-password")}},
        {"password as an argument", "pw\n", set + QStringList{QStringLiteral("pw")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const testcommon::ProgramRun run = runCli(dir.path(), c.input, c.args);
        EXPECT_EQ(run.rc, 2);
        // The default of true makes a reply without an "ok" member fail the check too.
        EXPECT_FALSE(run.json().value("ok").toBool(true));
        EXPECT_FALSE(QFile::exists(UnlockPassword::filePath(dir.path())));
    }
    QTemporaryDir dir;
    // Exactly MAX_LEN bytes are accepted, so the limit is inclusive.
    EXPECT_EQ(runCli(dir.path(), QByteArray(UnlockPassword::MAX_LEN, 'y') + "\n", set).rc, 0);
}
