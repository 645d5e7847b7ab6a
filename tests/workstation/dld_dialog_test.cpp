// The download dialog: its form, the set-up passes, the progress rule, showing values without
// reacting to them, the widget locking, the worker signals, the hidden page's unlocking, and the
// page in a window other than the main window.
#include "gui_fixture.h"

#include "ui_trv470xdldface.h"
#include "workstation/chip_fun_ctrl.h"
#include "workstation/dld_page_ctrl.h"
#include "workstation/page_host.h"
#include "workstation/password_input_dlg.h"
#include "workstation/trv470x_dld_dlg.h"
#include "widgets/extended_combo_box.h"
#include "widgets/my_qcombo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <thread>

namespace {

// A controller that records every pass it is called in.
class Recorder : public DldPageCtrl {
public:
    // The passes write through the reference, so the caller's list must be alive whenever one of
    // them runs. With one list shared by several recorders, its order is the order of the calls
    // across them.
    Recorder(DldPage& p, QString name, QStringList& log) : DldPageCtrl(p), m_name(std::move(name)), m_log(log) {}
    void initFaceWidget() override { m_log << m_name + ".widget"; }
    void initFaceConfig() override { m_log << m_name + ".config"; }
    void reflashFaceView() override { m_log << m_name + ".language"; }
    void initFaceView() override { m_log << m_name + ".view"; }
    void reflashChipChange() override { m_log << m_name + ".chip"; }
    void checkChipSwitch() override { m_log << m_name + ".switch"; }

private:
    QString m_name;
    // A reference, not a copy: the test reads the entries directly from its own list.
    QStringList& m_log;
};

// Handlers whose calls are counted.
class Handler : public QObject {
public:
    // Counts are compared with the number of user actions, so a handler attached twice shows up as
    // a count that is too high. Deriving from QObject is what lets the slots be connected and
    // disconnected by receiver and member pointer.
    int index_changed = 0;
    int text_changed = 0;
    int finished = 0;
    int clicked = 0;
    void onIndex(int) { ++index_changed; }
    void onText(const QString&) { ++text_changed; }
    void onFinished() { ++finished; }
    void onClicked(bool) { ++clicked; }
};

// Reads the pane block by block, one block for each paragraph. QTextBlock::text() leaves out the
// formatting, so a line sent as HTML comes back as plain words. A text document has at least one
// block, so an empty pane gives one empty string, not an empty list.
QStringList paneLines(QPlainTextEdit* pane)
{
    QStringList lines;
    for (QTextBlock b = pane->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

// A hidden tab keeps its index, so indexOf() finds the page either way and isTabVisible() tells
// the two states apart. A page that is not in the tab widget gives index -1, which counts as not
// visible.
bool tabShown(Ui::trv470xDldFace& f, QWidget* page)
{
    return f.tabWidget->isTabVisible(f.tabWidget->indexOf(page));
}

// A window other than the main window holding the page: it records what the page asks of it.
class RecordingHost : public PageHost {
public:
    explicit RecordingHost(AppContext& app_) : app(app_) {}
    // Opens no box: it notes the title and the parent and returns the preset answer at once, so a
    // test does not stop in a modal dialog.
    bool setMessageView(const QString& title, int, int, const QString&, const QString&, const MessageCallback&,
                        QWidget* parent) override
    {
        calls << QStringLiteral("box ") + title;
        box_parent = parent;
        return answer;
    }
    // Runs the callback before returning, although the call stands for a queued box. The caller
    // can therefore look at the result on the next line without an event loop. An empty callback
    // is skipped, since calling an empty std::function throws.
    void setToMessageView(const QString& title, int, int, const QString&, const QString&,
                          const MessageCallback& callback, QWidget* parent) override
    {
        calls << QStringLiteral("queued box ") + title;
        box_parent = parent;
        if (callback)
            callback(answer);
    }
    // The dialog takes this widget as its parent. The window is a member of the host, so the host
    // must outlive a dialog that something else owns, or the window would delete the dialog as its
    // child first.
    QWidget* hostWidget() override { return &window; }
    AppContext& context() override { return app; }
    void suspendMonitor() override { calls << QStringLiteral("suspend"); }
    void continueMonitor() override { calls << QStringLiteral("continue"); }
    // The flag is written as a digit: true gives "menus 1" and false "menus 0".
    void setMenusEnabled(bool en) override { calls << QStringLiteral("menus %1").arg(en); }
    void setChipEditEnable(bool en) override { calls << QStringLiteral("chip edit %1").arg(en); }
    void sendChipUpdateView(const QString& name) override { calls << QStringLiteral("chip ") + name; }

    AppContext& app;
    QWidget window;
    // The requests in the order they came. hostWidget() and context() are plain getters and leave
    // no entry.
    QStringList calls;
    // What both kinds of box report back; false unless a test sets it.
    bool answer = false;
    // Overwritten by each box, so after several boxes it holds the parent of the last one.
    QWidget* box_parent = nullptr;
};

} // namespace

// Adds nothing to GuiTest; it gives these tests a suite name of their own.
class DldDialogTest : public GuiTest {};

TEST_F(DldDialogTest, FormCarriesTheNamedWidgets)
{
    Trv470xDldDlg dlg(app(), nullptr);
    Ui::trv470xDldFace& f = dlg.face();
    EXPECT_EQ(dlg.objectName(), QStringLiteral("trv470xDldFace"));
    EXPECT_EQ(dlg.font().family(), QStringLiteral("Times New Roman"));

    // The object name and the Qt class expected under it. The class is compared with inherits(),
    // which follows the chain of base classes, so a widget derived from the named class passes
    // too.
    struct Kind {
        const char* name;
        const char* cls;
    };
    const Kind kinds[] = {
        {"cfgModeGroupBox", "QGroupBox"},          {"cfgComboBox", "QComboBox"},
        {"saveCfgToFileButton", "QPushButton"},    {"cfgFileLabel", "QLabel"},
        {"cfgFileLineEdit", "QLineEdit"},          {"loadCfgBt", "QPushButton"},
        {"projectGroupBox", "QGroupBox"},          {"projectNameLineEdit", "QLineEdit"},
        {"dldModeCBox", "QComboBox"},              {"resetChipCkBox", "QCheckBox"},
        {"baseAddrlLineEdit", "QLineEdit"},        {"pgImageLabel", "QLabel"},
        {"encodeCBox", "QComboBox"},               {"pgPathLineEdit", "QLineEdit"},
        {"pgLoadBt", "QPushButton"},               {"rollingCodeGroupBox", "QGroupBox"},
        {"rollingCodeEnCheckBox", "QCheckBox"},    {"rollingCodeAreaComboBox", "QComboBox"},
        {"rollingCodeAddrLineEdit", "QLineEdit"},  {"rollingCodeSizeComboBox", "QComboBox"},
        {"rollingCodeDataLineEdit", "QLineEdit"},  {"rollingCodeStepLineEdit", "QLineEdit"},
        {"offlineGroupBox", "QGroupBox"},          {"offlineEnCheckBox", "QCheckBox"},
        {"offlineTimesLineEdit", "QLineEdit"},     {"offlinePasswordLineEdit", "QLineEdit"},
        {"cfgSettingGroupBox", "QGroupBox"},       {"resetTimeSelGBox", "QGroupBox"},
        {"resetTimeSelCkBox", "QCheckBox"},        {"resetTimeSelCBox", "QComboBox"},
        {"funGroupBox", "QGroupBox"},              {"plainTextEdit", "QPlainTextEdit"},
        {"chipImageGroupBox", "QGroupBox"},        {"chipTypeLabel", "QLabel"},
        {"chipEepromSizeNLabel", "QLabel"},        {"chipCfg1SizeLabel", "QLabel"},
        {"vexaCtrlGroupBox", "QGroupBox"},         {"vexaCtrlLayout", "QGridLayout"},
        {"projectIdComboBox", "QComboBox"},        {"deleteProjectButton", "QPushButton"},
        {"setOfflineTimesLineEdit", "QLineEdit"},  {"setOfflinePasswordLineEdit", "QLineEdit"},
        {"setOfflineButton", "QPushButton"},       {"getOfflineButton", "QPushButton"},
        {"dldRetLabel", "QLabel"},                 {"dldButton", "QPushButton"},
        {"progressBar", "QProgressBar"},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        QObject* o = dlg.findChild<QObject*>(QLatin1String(k.name));
        // Ends the test at the first missing name, because the next line uses the pointer.
        ASSERT_NE(o, nullptr);
        EXPECT_TRUE(o->inherits(k.cls));
    }

    EXPECT_TRUE(f.cfgFileLineEdit->isReadOnly());
    EXPECT_TRUE(f.pgPathLineEdit->isReadOnly());
    EXPECT_TRUE(f.plainTextEdit->isReadOnly());
    EXPECT_EQ(f.offlinePasswordLineEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.setOfflinePasswordLineEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(f.projectNameLineEdit->maxLength(), 26);

    // The grid of the programmer box: the named cells, two equally stretched columns.
    auto cell = [&](int row, int col) {
        // An empty cell has no layout item. Returning null for it turns a misplaced widget into a
        // failed comparison instead of a crash.
        QLayoutItem* item = f.vexaCtrlLayout->itemAtPosition(row, col);
        return item ? item->widget() : nullptr;
    };
    EXPECT_EQ(cell(0, 0), f.projectIdLabel);
    EXPECT_EQ(cell(0, 1), f.projectIdComboBox);
    EXPECT_EQ(cell(1, 1), f.deleteProjectButton);
    EXPECT_EQ(cell(3, 1), f.setOfflinePasswordLineEdit);
    EXPECT_EQ(cell(4, 0), f.setOfflineButton);
    EXPECT_EQ(cell(4, 1), f.getOfflineButton);
    EXPECT_EQ(f.vexaCtrlLayout->columnStretch(0), f.vexaCtrlLayout->columnStretch(1));

    // Five pages in order, the rolling-code page current; the hidden page keeps its Chinese captions.
    const QList<QWidget*> pages = {f.rollcodeTab, f.offlineTab, f.configTab, f.resetTimeSelTab, f.funCtrltab};
    // The loop below indexes the expected pages by tab position, so a different count must stop
    // the test here.
    ASSERT_EQ(f.tabWidget->count(), pages.size());
    for (int i = 0; i < pages.size(); ++i)
        EXPECT_EQ(f.tabWidget->widget(i), pages.at(i));
    EXPECT_EQ(f.tabWidget->currentIndex(), 0);
    EXPECT_EQ(f.tabWidget->tabText(4), QStringLiteral(u"功能控制"));
    EXPECT_EQ(f.rdChipButton->text(), QStringLiteral(u"读取芯片程序"));
    EXPECT_EQ(f.rdChipIdButton->text(), QStringLiteral(u"读取芯片 ID"));

    EXPECT_GE(f.dldButton->minimumHeight(), 60);
    EXPECT_EQ(f.dldButton->font().pointSize(), 16);
    EXPECT_TRUE(f.dldRetLabel->font().bold());
    EXPECT_EQ(f.dldRetLabel->font().pointSize(), 16);
}

TEST_F(DldDialogTest, FormBoxesAreReplacedInTheirPlaces)
{
    Trv470xDldDlg dlg(app(), nullptr);
    Ui::trv470xDldFace& f = dlg.face();
    // Each box is paired with the layout that holds it directly. The replacement needs exactly
    // that layout, because the new box goes into the old one's cell.
    struct Case {
        QComboBox* box;
        QLayout* holder;
    };
    const Case cases[] = {
        {f.cfgComboBox, f.cfgModeRowLayout},
        {f.dldModeCBox, f.projectLayout},
        {f.rollingCodeAreaComboBox, f.rollingCodeLayout},
        {f.rollingCodeSizeComboBox, f.rollingCodeLayout},
        {f.projectIdComboBox, f.vexaCtrlLayout},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dlg.layoutOf(c.box), c.holder) << c.box->objectName().toStdString();
    EXPECT_EQ(dlg.layoutOf(nullptr), nullptr);

    // The replacement recipe of the page interface: the form's member follows the new box.
    f.dldModeCBox = new MyQComboBox(&dlg, f.dldModeCBox, dlg.layoutOf(f.dldModeCBox));
    // The old box is an argument of the constructor, which runs before the assignment overwrites
    // the form's member. From here on the member names the new box, and code that reads it through
    // the form needs no change.
    f.projectIdComboBox = new ExtendedComboBox(&dlg, 12, f.projectIdComboBox, f.vexaCtrlLayout);
    EXPECT_EQ(f.projectLayout->itemAtPosition(0, 2)->widget(), f.dldModeCBox);
    EXPECT_EQ(f.vexaCtrlLayout->itemAtPosition(0, 1)->widget(), f.projectIdComboBox);
    // The object name goes over to the new box as well, so a lookup by name and the form's member
    // lead to the same widget.
    EXPECT_EQ(dlg.findChild<QComboBox*>(QStringLiteral("projectIdComboBox")), f.projectIdComboBox);
    EXPECT_EQ(dlg.layoutOf(f.dldModeCBox), f.projectLayout);
}

TEST_F(DldDialogTest, SetUpPassesRunOnceInTheirOrders)
{
    // The bare form comes without controllers, so the recorders placed below are the only ones the
    // passes can reach.
    Trv470xDldDlg dlg(app(), nullptr, Trv470xDldDlg::Build::BareForm);
    QStringList log;
    // Indexed by the place number, so the names must stand in the order of DldPage::Place and
    // there must be at least PLACE_COUNT of them. A new place needs a new name here, or the loop
    // reads past the end.
    const char* names[] = {"cfg_mode", "chip_type_image", "pg_face", "dld_config", "roll_code", "dld_offline",
                           "vexa_pj", "dld_pj", "rst_time_sel", "log", "fun", "production"};
    for (int p = 0; p < DldPage::PLACE_COUNT; ++p)
        dlg.setCtrl(static_cast<DldPage::Place>(p), new Recorder(dlg, QLatin1String(names[p]), log));

    dlg.initFace();
    // The second call must leave no trace: the full log is compared below, so one repeated pass
    // would make it too long.
    dlg.initFace();
    // One pass goes through the controllers before the next begins: 9 widget, 8 config, 10
    // language and 11 view entries. The order is part of the rule: in the widget pass "production"
    // comes before "fun", in the view pass after it. The "log" recorder is called in none of the
    // passes, and "dld_offline" and "dld_pj" have no widget entry.
    const QStringList expected = {
        "cfg_mode.widget", "chip_type_image.widget", "pg_face.widget", "dld_config.widget", "roll_code.widget",
        "vexa_pj.widget", "rst_time_sel.widget", "production.widget", "fun.widget",
        "cfg_mode.config", "pg_face.config", "dld_config.config", "roll_code.config", "dld_offline.config",
        "vexa_pj.config", "dld_pj.config", "rst_time_sel.config",
        "cfg_mode.language", "chip_type_image.language", "pg_face.language", "dld_config.language",
        "roll_code.language", "dld_offline.language", "vexa_pj.language", "dld_pj.language", "rst_time_sel.language",
        "production.language",
        "cfg_mode.view", "chip_type_image.view", "pg_face.view", "dld_config.view", "roll_code.view",
        "dld_offline.view", "vexa_pj.view", "dld_pj.view", "rst_time_sel.view", "fun.view", "production.view",
    };
    EXPECT_EQ(log, expected);

    // A language pass runs again only when the language changed.
    log.clear();
    dlg.reflashFaceView();
    EXPECT_TRUE(log.isEmpty());
    // Writing the setting does not call the controllers by itself; the next reflashFaceView()
    // notices the difference from the language applied last.
    app().face_cfg->setConfig(QStringLiteral("language_mode"), 1);
    dlg.reflashFaceView();
    // The ten controllers of the language block in the expected list above. No widget, config or
    // view pass comes along with them.
    EXPECT_EQ(log.size(), 10);
    EXPECT_EQ(dlg.appliedLanguage(), 1);

    log.clear();
    // The two calls share one log. The chip change reaches four controllers, and the switch check
    // then reaches "pg_face" and "roll_code".
    dlg.reflashChangeChipType();
    dlg.checkChipSwitch();
    EXPECT_EQ(log, (QStringList{"chip_type_image.chip", "dld_config.chip", "roll_code.chip", "production.chip",
                                "pg_face.switch", "roll_code.switch"}));
}

TEST_F(DldDialogTest, EmptyPlacesArePassedOver)
{
    Trv470xDldDlg dlg(app(), nullptr, Trv470xDldDlg::Build::BareForm);
    for (int p = 0; p < DldPage::PLACE_COUNT; ++p)
        EXPECT_EQ(dlg.ctrl(static_cast<DldPage::Place>(p)), nullptr);
    // With every place empty the passes have nothing to call. Reaching the next lines without a
    // crash is the result looked for.
    dlg.initFace();
    dlg.reflashChangeChipType();
    dlg.checkChipSwitch();
    EXPECT_EQ(dlg.logCtrl(), nullptr);

    Trv470xDldDlg full(app(), nullptr);
    EXPECT_NE(full.logCtrl(), nullptr);
    EXPECT_NE(full.ctrlAs<ChipFunCtrl>(DldPage::FUN), nullptr);
    // The place is filled, but with a controller of another type. ctrlAs() answers null for that
    // instead of handing out a wrongly typed pointer.
    EXPECT_EQ(full.ctrlAs<ChipFunCtrl>(DldPage::LOG), nullptr);
}

TEST_F(DldDialogTest, ProgressBarMovesOnlyWhenThePercentageChanges)
{
    Trv470xDldDlg dlg(app(), nullptr);
    // The steps build on each other: whether one repaints depends on the percentage the step
    // before it left. Moving or removing a row changes what the following row must expect. For
    // example 200/3 gives 1.5, cut to 1, and 400/6 gives 1.5 again, so the second does not
    // repaint.
    struct Step {
        int max_value;
        int value;
        bool repaint;
        int percent;
    };
    const Step steps[] = {
        {100, 0, true, 0},     // the first update always paints
        {100, 0, false, 0},    //
        {0, 50, false, 0},     // no maximum: 0 %
        {200, 1, false, 0},    // truncated to 0 %
        {200, 3, true, 1},     //
        {400, 6, false, 1},    // same percentage from other numbers
        {3, 1, true, 33},      //
        {10, 10, true, 100},   //
        {10, -5, true, 0},     // a negative value: 0 %
        {4096, 4095, true, 99},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.max_value << "/" << s.value);
        // No step ends at 77, so a bar still at 77 was not painted. The value is set behind the
        // dialog's back, which also shows that the dialog compares with its own stored percentage:
        // the second step stays at 0 % and leaves the bar at 77.
        dlg.face().progressBar->setValue(77);  // a repaint shows as the bar leaving 77
        const bool repainted = dlg.setProgressView(s.max_value, s.value);
        EXPECT_EQ(repainted, s.repaint);
        EXPECT_EQ(dlg.progressPercent(), s.percent);
        EXPECT_EQ(dlg.face().progressBar->value(), s.repaint ? s.percent : 77);
    }
}

TEST_F(DldDialogTest, MutedHandlersDoNotRunAndAreNeverAttachedTwice)
{
    Trv470xDldDlg dlg(app(), nullptr);
    Ui::trv470xDldFace& f = dlg.face();
    Handler h;

    // Combo box: currentIndexChanged(int).
    QComboBox* cbx = f.encodeCBox;
    // Filled before any handler is attached, because adding the first item to an empty combo box
    // selects it and emits currentIndexChanged.
    cbx->addItems({"a", "b", "c"});
    int other = 0;
    // A listener that does not belong to the named handler. It sees both index changes, to 1 and
    // to 2, so it ends at 2 even though the handler was muted for the second one.
    QObject::connect(cbx, QOverload<int>::of(&QComboBox::currentIndexChanged), [&other](int) { ++other; });
    DldPage::setComboBoxEvent(cbx, &h, &Handler::onIndex, true);
    // A second connection would run the handler twice for one change, and the count after the move
    // to index 1 would be 2 instead of 1.
    DldPage::setComboBoxEvent(cbx, &h, &Handler::onIndex, true);
    cbx->setCurrentIndex(1);
    EXPECT_EQ(h.index_changed, 1);
    DldPage::setComboBoxEvent(cbx, &h, &Handler::onIndex, false);
    DldPage::setComboBoxEvent(cbx, &h, &Handler::onIndex, false);  // not connected: ignored
    cbx->setCurrentIndex(2);
    EXPECT_EQ(h.index_changed, 1);
    EXPECT_EQ(other, 2);  // only the named handler was detached
    DldPage::setComboBoxEvent(cbx, &h, &Handler::onIndex, true);
    // The key moves the selection from 2 to 1, which shows that the handler reacts to user input
    // again after being muted and attached once more.
    QTest::keyClick(cbx, Qt::Key_Up);
    EXPECT_EQ(h.index_changed, 2);

    // Line edit: textChanged(QString) and editingFinished().
    QLineEdit* edit = f.baseAddrlLineEdit;
    DldPage::setLineEditEvent(edit, &h, &Handler::onText, &Handler::onFinished, true);
    DldPage::setLineEditEvent(edit, &h, &Handler::onText, &Handler::onFinished, true);
    // Two keystrokes give two text changes, and Return gives one editingFinished. With doubled
    // connections the counts would be 4 and 2.
    QTest::keyClicks(edit, "7F");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(h.text_changed, 2);
    EXPECT_EQ(h.finished, 1);
    DldPage::setLineEditEvent(edit, &h, &Handler::onText, &Handler::onFinished, false);
    // setText() emits textChanged just as typing does. This is the case muting exists for: a value
    // shown by the program must not run the handler as if the user had entered it.
    edit->setText(QStringLiteral("800"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(h.text_changed, 2);
    EXPECT_EQ(h.finished, 1);
    DldPage::setLineEditEvent(edit, &h, &Handler::onText, &Handler::onFinished, true);
    QTest::keyClick(edit, '0');  // the next keystroke runs the handler again
    EXPECT_EQ(h.text_changed, 3);
    EXPECT_EQ(edit->text(), QStringLiteral("8000"));
    // Without a finishing handler only textChanged is touched.
    DldPage::setLineEditEvent(edit, &h, &Handler::onText, nullptr, false);
    // Only the text handler was detached, so the keystroke leaves its count at 3 while Return
    // still raises the finishing count from 1 to 2.
    QTest::keyClick(edit, '1');
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(h.text_changed, 3);
    EXPECT_EQ(h.finished, 2);

    // Check box: clicked(bool).
    QCheckBox* ck = f.resetChipCkBox;
    DldPage::setCheckBoxEvent(ck, &h, &Handler::onClicked, true);
    DldPage::setCheckBoxEvent(ck, &h, &Handler::onClicked, true);
    // click() toggles the box and emits clicked(bool) like a mouse click, whereas setChecked()
    // would not emit it. The three clicks lead to the counts 1, 1 and 2, the middle one being
    // muted.
    ck->click();
    EXPECT_EQ(h.clicked, 1);
    DldPage::setCheckBoxEvent(ck, &h, &Handler::onClicked, false);
    ck->click();
    EXPECT_EQ(h.clicked, 1);
    DldPage::setCheckBoxEvent(ck, &h, &Handler::onClicked, true);
    ck->click();
    EXPECT_EQ(h.clicked, 2);
}

TEST_F(DldDialogTest, LockingFollowsTheModeAndTheConfigurationMode)
{
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.initFace();
    Ui::trv470xDldFace& f = dlg.face();
    // The position in this list ties a widget to its flag in the table below, so both must be
    // changed together.
    const QList<QWidget*> watched = {f.cfgModeGroupBox, f.projectGroupBox,   f.rollingCodeGroupBox,
                                     f.offlineGroupBox, f.vexaCtrlGroupBox,  f.dldButton,
                                     f.tabWidget,       f.cfgSettingGroupBox, f.resetTimeSelGBox,
                                     f.funGroupBox};
    // Modes 0 and 1 lock the same widgets. With configuration mode 0 these are the first five;
    // with 1 just the mode box and the programmer box, since the editing boxes belong to that
    // mode. Mode 2 locks the programmer box and the download button, whatever the configuration
    // mode. The last four widgets stay enabled in every row.
    struct Case {
        int mode;
        int config_mode;
        QList<bool> locked;  // in the order of `watched`
    };
    const Case cases[] = {
        {0, 0, {true, true, true, true, true, false, false, false, false, false}},
        {1, 0, {true, true, true, true, true, false, false, false, false, false}},
        {0, 1, {true, false, false, false, true, false, false, false, false, false}},
        {1, 1, {true, false, false, false, true, false, false, false, false, false}},
        {2, 0, {false, false, false, false, true, true, false, false, false, false}},
        {2, 1, {false, false, false, false, true, true, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", configuration mode " << c.config_mode);
        // Set before the lock and left alone until the unlock, so that both calls work on the same
        // set of widgets.
        app().face_cfg->setConfig(QStringLiteral("config_mode"), c.config_mode);
        dlg.setFaceEnable(false, c.mode);
        // isEnabled() is also false when a parent widget is disabled. Locking a container would
        // therefore show up here for the boxes inside it, not just for the container.
        for (int i = 0; i < watched.size(); ++i)
            EXPECT_EQ(!watched.at(i)->isEnabled(), c.locked.at(i)) << watched.at(i)->objectName().toStdString();
        dlg.setFaceEnable(true, c.mode);
        for (QWidget* w : watched)
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    }

    // In the configuration-file mode the editing boxes stay as that mode set them.
    app().face_cfg->setConfig(QStringLiteral("config_mode"), 1);
    // Disabled by hand to stand for the state the configuration-file mode leaves behind. The
    // unlock may give back only what the lock took: enabling this box would open it for editing in
    // a mode that keeps it closed.
    f.projectGroupBox->setEnabled(false);
    dlg.setFaceEnable(false, 1);
    dlg.setFaceEnable(true, 1);
    EXPECT_FALSE(f.projectGroupBox->isEnabled());
    EXPECT_TRUE(f.cfgModeGroupBox->isEnabled());
}

TEST_F(DldDialogTest, WorkerSignalsReachTheWidgetsOnTheInterfaceThread)
{
    // The result text compared near the end is the English one.
    useEnglish();
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.initFace();
    Ui::trv470xDldFace& f = dlg.face();
    // Must be gone at the end: the first line from the worker is sent with the flag that begins a
    // new log, and that clears the pane.
    f.plainTextEdit->appendPlainText(QStringLiteral("old line"));

    QThread* progress_thread = nullptr;
    // The dialog is the context object, so a signal emitted in the worker is queued to the
    // dialog's thread and the lambda runs there. It notes that thread for the comparison below.
    QObject::connect(&dlg, &Trv470xDldDlg::progress_updated, &dlg,
                     [&progress_thread](int, int) { progress_thread = QThread::currentThread(); });
    QSignalSpy over(&dlg, &Trv470xDldDlg::dld_over_updated);
    QSignalSpy roll(&dlg, &Trv470xDldDlg::roll_code_updated);

    // Written in the worker and read after join(), so the two threads do not touch it at the same
    // time.
    qint64 log_call_ms = 0;
    std::thread worker([&] {
        QElapsedTimer t;
        t.start();
        dlg.sendToLogView(QStringLiteral("<b>first</b>"), true);
        log_call_ms = t.elapsed();
        dlg.sendToLogView(QStringLiteral("<font color=#00c800>second</font>"));
        dlg.sendProgressView(4, 1);
        // The end of a download unlocks the dialog; the lock of a function that follows holds.
        dlg.sendDldOverMeg(true);
        // Sent right after the unlocking message, so the order of delivery decides the final
        // state. If the two changed places, the download button would end up enabled and the wait
        // below would run out.
        dlg.sendFaceEnableMeg(false, DldPage::FACE_FUNCTION);
        dlg.sendRollCodeMeg(QStringLiteral("0000 0000 0100"));
    });
    // The interface thread is blocked here and handles no events. The calls in the worker must
    // therefore return without waiting for the widgets, or both threads would hang.
    worker.join();
    EXPECT_GE(log_call_ms, 10);  // each log line pauses the worker

    // The queued messages are handled while this waits. The lock and the rolling code were sent
    // last, so once they have arrived the log lines and the progress sent earlier are in place
    // too.
    ASSERT_TRUE(waitFor([&] { return !f.dldButton->isEnabled() && over.count() == 1 && roll.count() == 1; }));
    EXPECT_EQ(paneLines(f.plainTextEdit), (QStringList{"first", "second"}));
    // Value 1 of a maximum of 4 is 25 %.
    EXPECT_EQ(f.progressBar->value(), 25);
    EXPECT_EQ(progress_thread, qApp->thread());
    EXPECT_FALSE(f.vexaCtrlGroupBox->isEnabled());
    EXPECT_EQ(over.at(0).at(0).toBool(), true);
    EXPECT_EQ(f.dldRetLabel->text(), QStringLiteral("<font color=#00c800>Success!</font>"));
    EXPECT_EQ(roll.at(0).at(0).toString(), QStringLiteral("0000 0000 0100"));
}

TEST_F(DldDialogTest, TempDirKeepsTheFolderOfTheLastFile)
{
    Trv470xDldDlg dlg(app(), nullptr);
    EXPECT_EQ(dlg.getTempDir(), QString());
    // The flag says that the path names a file, so the file name is cut off and its folder kept.
    // Without the flag, as in the next call, the path is taken as the folder itself.
    dlg.setTempDir(QStringLiteral("/data/projects/first.hex"), true);
    EXPECT_EQ(dlg.getTempDir(), QStringLiteral("/data/projects"));
    dlg.setTempDir(QStringLiteral("/data/other"));
    EXPECT_EQ(dlg.getTempDir(), QStringLiteral("/data/other"));
}

TEST_F(DldDialogTest, MiddleDoubleClickAsksForThePasswordUntilThePageIsUnlocked)
{
    // The texts must be loaded before a mode is selected, and both happen before the dialog is
    // built, because the title and prompt are compared word for word.
    app().language->loadLanguage();
    app().language->selLanguageMode(1);
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.initFace();
    dlg.show();
    Ui::trv470xDldFace& f = dlg.face();
    ASSERT_FALSE(tabShown(f, f.funCtrltab));

    // Near misses of the gesture: the right kind of click with the wrong button, the right button
    // with a single click, and a press of another button. None of them may open the password
    // dialog.
    QTest::mouseDClick(f.tabWidget, Qt::LeftButton);
    QTest::mouseClick(f.tabWidget, Qt::MiddleButton);
    QTest::mousePress(f.tabWidget, Qt::RightButton);
    EXPECT_EQ(dlg.passwordDlg(), nullptr);

    QTest::mouseDClick(f.tabWidget, Qt::MiddleButton);
    PasswordInputDlg* pw = dlg.passwordDlg();
    ASSERT_NE(pw, nullptr);
    EXPECT_TRUE(pw->isVisible());
    // The prompt names the password and what it opens.
    EXPECT_EQ(pw->windowTitle(), QStringLiteral("Supervisor password"));
    auto* prompt = pw->findChild<QLabel*>(QStringLiteral("promptLabel"));
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->text(), QStringLiteral("Enter the supervisor password to open the programmer functions page."));
    // The pointer compared next is still the first dialog's, so what has been typed into an open
    // dialog is not lost to a second one.
    QTest::mouseDClick(f.tabWidget, Qt::MiddleButton);  // one dialog at a time
    EXPECT_EQ(dlg.passwordDlg(), pw);

    auto* edit = pw->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit"));
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, QStringLiteral("Morvane_407K"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(tabShown(f, f.funCtrltab));
    EXPECT_FALSE(pw->isVisible());
    // The dialog is deleted through a deferred-delete event, and no event loop runs here to handle
    // it. Sending these events by hand carries out the deletion now, so the next line sees
    // passwordDlg() return to null instead of a dangling pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(dlg.passwordDlg(), nullptr);  // closed and deleted
    // Unlocking does more than show the tab: it also enables the controller behind the page.
    EXPECT_TRUE(dlg.ctrlAs<ChipFunCtrl>(DldPage::FUN)->isEnabled());

    // Unlocked for the rest of the run: no more questions.
    QTest::mouseDClick(f.tabWidget, Qt::MiddleButton);
    EXPECT_EQ(dlg.passwordDlg(), nullptr);
    EXPECT_TRUE(tabShown(f, f.funCtrltab));
}

TEST_F(DldDialogTest, HiddenPageButtonsAskForTheirFunctions)
{
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.initFace();
    auto* fun = dlg.ctrlAs<ChipFunCtrl>(DldPage::FUN);
    ASSERT_NE(fun, nullptr);
    QList<int> asked;
    QObject::connect(fun, &ChipFunCtrl::fun_requested, [&asked](int cmd) { asked << cmd; });
    Ui::trv470xDldFace& f = dlg.face();
    // The page is still hidden, but click() needs just an enabled button, not a visible one. The
    // order of the buttons matches the expected numbers: the first asks for 3 and the last for 7.
    for (QPushButton* b : {f.rdChipButton, f.rdEepromButton, f.rdCfg0Button, f.rdCfg1Button, f.rdChipIdButton})
        b->click();
    EXPECT_EQ(asked, (QList<int>{3, 4, 5, 6, 7}));
}

TEST_F(DldDialogTest, AnotherWindowHoldsThePageThroughPageHost)
{
    useEnglish();
    struct Case {
        const char* name;
        int config_mode;
        // Run after the set-up calls were cleared, so `calls` lists what this action alone caused.
        std::function<void(Trv470xDldDlg&)> act;
        QStringList calls;  // after the set-up, which says whether the chip menu may change the chip
    };
    const Case cases[] = {
        {"custom mode: the chip menu may change the chip", 0, [](Trv470xDldDlg&) {}, {}},
        {"configuration-file mode: it may not", 1, [](Trv470xDldDlg&) {}, {}},
        {"a download locks the menus and gives them back", 0,
         [](Trv470xDldDlg& d) {
             // Locking for a download asks the window to disable its menus, and unlocking asks for
             // them back. The host must see the pair in this order, or the menus would stay off.
             d.setFaceEnable(false, DldPage::FACE_DLD_CUSTOM);
             d.setFaceEnable(true, DldPage::FACE_DLD_CUSTOM);
         },
         {"menus 0", "menus 1"}},
        {"a programmer function leaves the menus alone", 0,
         [](Trv470xDldDlg& d) {
             // The same pair of calls with the function mode must send nothing to the window.
             d.setFaceEnable(false, DldPage::FACE_FUNCTION);
             d.setFaceEnable(true, DldPage::FACE_FUNCTION);
         },
         {}},
        {"a worker pauses the monitor of that window", 0,
         [](Trv470xDldDlg& d) {
             d.suspendMonitor();
             d.continueMonitor();
         },
         {"suspend", "continue"}},
        {"boxes are that window's, the page their parent, the answer that window's", 0,
         [](Trv470xDldDlg& d) {
             // The false comes from the host's preset answer: the dialog passes on what the window
             // returned.
             EXPECT_FALSE(d.showMessage(QStringLiteral("Shown"), 1, 4, QStringLiteral("?")));
             // Starts as the opposite of the host's answer, so a callback that was not run would
             // be noticed.
             bool got = true;
             d.queueMessage(QStringLiteral("Queued"), 1, 4, QStringLiteral("?"), QString(), [&got](bool ok) { got = ok; });
             EXPECT_FALSE(got);
         },
         {"box Shown", "queued box Queued"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app().face_cfg->setConfig(QStringLiteral("config_mode"), c.config_mode);
        // Declared before the dialog so that it is destroyed after it: the dialog leaves its
        // parent window first and is not deleted a second time. A new host for each case also
        // starts with an empty list.
        RecordingHost host(app());
        auto dlg = std::make_unique<Trv470xDldDlg>(app(), &host);
        EXPECT_EQ(dlg->parentWidget(), &host.window);
        dlg->initFace();
        // The configuration mode was stored before the dialog was built: mode 0 gives "chip edit
        // 1" and mode 1 "chip edit 0". value(0) returns an empty string for an empty list, so a
        // missing call fails the comparison without a crash.
        EXPECT_EQ(host.calls.value(0), QStringLiteral("chip edit %1").arg(c.config_mode == 0));
        host.calls.clear();
        c.act(*dlg);
        EXPECT_EQ(host.calls, c.calls);
        // The other cases show no box and leave box_parent null, so the parent is compared just
        // for the case whose first call is a box.
        if (!c.calls.isEmpty() && c.calls.first().startsWith(QStringLiteral("box"))) {
            EXPECT_EQ(host.box_parent, dlg.get());
        }
    }
}
