// The password dialog: the check through a key or a verifier, the error box shown once per
// wrong try while the dialog stays and the field is emptied, cancelling, and its texts in both languages.
#include "box_presser.h"
#include "gui_fixture.h"

#include "workstation/password_input_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The pointers belong to the dialog and are valid only while it lives. One is null if the form has
// no widget of that name.
struct Widgets {
    QLineEdit* edit;
    QPushButton* ok;
    QPushButton* cancel;
    QLabel* label;
};

Widgets widgetsOf(PasswordInputDlg& dlg)
{
    return {dlg.findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")),
            dlg.findChild<QPushButton*>(QStringLiteral("okButton")),
            dlg.findChild<QPushButton*>(QStringLiteral("cancelButton")),
            dlg.findChild<QLabel*>(QStringLiteral("passwordLabel"))};
}

} // namespace

class PasswordInputTest : public GuiTest {};

TEST_F(PasswordInputTest, WrongPasswordShowsTheErrorBoxOnceAndTheDialogStays)
{
    int calls = 0;
    PasswordInputParams params;
    params.language = 1;
    params.key = QStringLiteral("Secret_1");
    // Adds 1 for a match and 100 for a refusal, so a single number shows which kind of call came.
    // It must still be 0 after the wrong tries: a refusal is not reported.
    params.call = [&calls](bool ok) { calls += ok ? 1 : 100; };
    PasswordInputDlg dlg(nullptr, params);
    dlg.show();
    // Key and focus events need an active window; leaving the edit is one of the ways the check is
    // started.
    QApplication::setActiveWindow(&dlg);
    Widgets w = widgetsOf(dlg);

    struct Try {
        const char* how;
        std::function<void()> act;
    };
    // Both ways of confirming are tried because one action can reach the check more than once, for
    // instance when a click on the button also takes the focus from the edit.
    const Try tries[] = {
        {"OK button", [&] { QTest::mouseClick(w.ok, Qt::LeftButton); }},
        {"Enter", [&] { QTest::keyClick(w.edit, Qt::Key_Return); }},
    };
    for (const Try& t : tries) {
        SCOPED_TRACE(t.how);
        w.edit->setText(QStringLiteral("secret_1"));  // exact comparison: case matters
        BoxPresser presser;
        // Armed before the action, since the box comes up as a result of it and has to be closed
        // from outside.
        presser.arm();
        t.act();
        // Waits for the box to be closed as well as pressed, otherwise the next try would start
        // behind an open box.
        ASSERT_TRUE(waitFor([&] { return presser.count >= 1 && !dlg.isErrorBoxOpen(); }));
        QTest::qWait(50);  // a second box would show up now
        EXPECT_EQ(presser.count, 1);
        EXPECT_EQ(presser.title, QStringLiteral("Error"));
        EXPECT_EQ(presser.text, QStringLiteral("Password error, please re-enter and try again!"));
        EXPECT_EQ(presser.icon, static_cast<int>(QMessageBox::Critical));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(calls, 0);
        // The wrong text is gone: the next try is typed into an empty field.
        EXPECT_EQ(w.edit->text(), QString());
    }

    // Typed and not set, so the result also depends on the field having been emptied: leftover
    // text would spoil the match.
    QTest::keyClicks(w.edit, QStringLiteral("Secret_1"));
    QTest::mouseClick(w.ok, Qt::LeftButton);
    // Exactly one successful call, although typing, leaving the edit and clicking may each lead to
    // the check.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PasswordInputTest, CancelClosesWithoutACallback)
{
    int calls = 0;
    PasswordInputParams params;
    params.key = QStringLiteral("x");
    params.call = [&calls](bool) { ++calls; };
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "Escape" : "Cancel");
        PasswordInputDlg dlg(nullptr, params);
        dlg.show();
        QApplication::setActiveWindow(&dlg);
        Widgets w = widgetsOf(dlg);
        // The edit needs the focus first, so that the click on the cancel button really takes it
        // away.
        w.edit->setFocus();
        QTest::keyClicks(w.edit, QStringLiteral("wrong"));  // leaving the edit would check it
        BoxPresser presser;
        presser.arm();
        if (escape)
            QTest::keyClick(w.edit, Qt::Key_Escape);
        else
            QTest::mouseClick(w.cancel, Qt::LeftButton);
        // Gives a check that was only queued the time to open its box before the count is read.
        QTest::qWait(50);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(presser.count, 0);
        EXPECT_EQ(calls, 0);
    }
}

TEST_F(PasswordInputTest, KeyVerifierAndLetterCase)
{
    struct Case {
        const char* what;
        PasswordInputParams params;
        QString typed;
        bool match;
    };
    PasswordInputParams exact;
    exact.key = QStringLiteral("Morvane_407K");
    // Copies the exact case and turns off `same`, so the two sets differ only in whether letter
    // case counts.
    PasswordInputParams any_case = exact;
    any_case.same = false;
    PasswordInputParams verified;
    // The verifier takes precedence: even text equal to this key is refused when the verifier says
    // no.
    verified.key = QStringLiteral("ignored when a verifier decides");
    verified.verifier = [](const QString& text) { return text == QStringLiteral("from verifier"); };
    PasswordInputParams nothing;

    const Case cases[] = {
        {"exact match", exact, "Morvane_407K", true},
        {"exact, other case", exact, "morvane_407k", false},
        {"any case", any_case, "MORVANE_407k", true},
        {"any case, other text", any_case, "morvane_407", false},
        {"verifier yes", verified, "from verifier", true},
        {"verifier no", verified, "ignored when a verifier decides", false},
        {"no key at all", nothing, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool matched = false;
        // A copy, because the table is const and each row needs a callback bound to its own flag.
        PasswordInputParams params = c.params;
        params.call = [&matched](bool ok) { matched = ok; };
        PasswordInputDlg dlg(nullptr, params);
        dlg.show();
        widgetsOf(dlg).edit->setText(c.typed);
        BoxPresser presser;
        // Has to be armed before the check: the count is read right after checkPassword() returns,
        // so the box must be answered while that call is running.
        presser.arm();
        dlg.checkPassword();
        EXPECT_EQ(matched, c.match);
        // A match opens no box and a mismatch opens exactly one.
        EXPECT_EQ(presser.count, c.match ? 0 : 1);
    }
}

TEST_F(PasswordInputTest, TextsInBothLanguages)
{
    struct Case {
        int language;
        const char* title;
        const char* label;
        const char* ok;
        const char* cancel;
    };
    const Case cases[] = {
        {1, "Please enter password", "Password", "OK", "Cancel"},
        {0, "请输入密码", "密码", "确定", "取消"},
        {7, "请输入密码", "密码", "确定", "取消"},  // anything but 1 is Chinese
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        PasswordInputParams params;
        params.language = c.language;
        PasswordInputDlg dlg(nullptr, params);
        Widgets w = widgetsOf(dlg);
        EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(w.label->text(), QString::fromUtf8(c.label));
        EXPECT_EQ(w.ok->text(), QString::fromUtf8(c.ok));
        EXPECT_EQ(w.cancel->text(), QString::fromUtf8(c.cancel));
        EXPECT_EQ(w.edit->echoMode(), QLineEdit::Password);
        // Push buttons in a dialog are auto-default unless told otherwise, and Return in the edit
        // would then press one of them in addition to the edit's own handling.
        EXPECT_FALSE(w.ok->autoDefault());
        EXPECT_FALSE(w.cancel->autoDefault());
        EXPECT_EQ(dlg.windowModality(), Qt::ApplicationModal);
    }
    // The error texts appear only in the error box, so they are read from the table directly,
    // without opening a box.
    const PasswordInputDlg::Texts zh = PasswordInputDlg::texts(0);
    EXPECT_EQ(zh.error_title, QStringLiteral(u"错误"));
    EXPECT_EQ(zh.error_text, QStringLiteral(u"密码错误，请重新输入再试！"));
}
