#include "menu/menu_ctrl.h"

#include "context/app_context.h"
#include "fun/desktop.h"
#include "menu/about_dlg.h"
#include "menu/menu_host.h"
#include "menu/menu_page.h"

#include "chip/chip_type.h"
#include "firmware/vexa_firmware_file.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "res/res_control.h"
#include "settings/face_config.h"
#include "version/version.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

const QStringList MenuCtrl::RATE_TEXTS = {
    QStringLiteral("1 MHz"),   QStringLiteral("800 KHz"), QStringLiteral("600 KHz"), QStringLiteral("500 KHz"),
    QStringLiteral("400 KHz"), QStringLiteral("300 KHz"), QStringLiteral("200 KHz"), QStringLiteral("100 KHz"),
};

MenuCtrl::MenuCtrl(QMenuBar* menubar, MenuHost* parent)
    : QObject(parent->hostWidget()), quit([] { QCoreApplication::exit(0); }),
      self_mode([] { return Function().checkSelfMode(); }), m_menubar(menubar), m_parent(parent), app(parent->context())
{
}

QString MenuCtrl::str(const char* key) const
{
    return app.language->getStr(key);
}

QIcon MenuCtrl::resIcon(const char* key) const
{
    return app.res->getResIcon(QLatin1String(key));
}

// A rate is an index into RATE_TEXTS, not a frequency: 0 to 7 pass unchanged, while -1 or 8
// becomes 0, "1 MHz".
int MenuCtrl::validRate(int rate)
{
    return rate >= 0 && rate < RATE_TEXTS.size() ? rate : 0;
}

// ---- building --------------------------------------------------------------------------------

void MenuCtrl::initView()
{
    // Starts from empty entries: the chip and rate lists are appended to below, and after a
    // rebuild they would otherwise still hold actions of the deleted menus.
    m = Entries();
    buildFileMenu();
    buildChipMenu();
    buildConnectMenu();
    buildHelpMenu();
    ++m_builds;
}

void MenuCtrl::reflashMenuView()
{
    // The old menus may be the ones whose signal is being delivered right now (a language
    // chosen from them): they go when control is back in the event loop.
    const QList<QMenu*> old = {m.file, m.chip, m.connect, m.help};
    // clear() only takes the menus off the bar and does not delete them, hence the loop below. The
    // pointers were copied first because initView() resets m.
    m_menubar->clear();
    for (QMenu* menu : old)
        if (menu)
            menu->deleteLater();
    initView();
}

void MenuCtrl::buildFileMenu()
{
    const bool english = app.face_cfg->getInt(QStringLiteral("language_mode")) != LanguageControl::LANGUAGE_CHINESE;
    m.file = m_menubar->addMenu(str("FILE"));
    m.language = m.file->addMenu(resIcon("language_mode"), str("LANGUAGE"));
    m.chinese = m.language->addAction(QStringLiteral(u"中文"));
    m.chinese->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+C")));
    m.english = m.language->addAction(QStringLiteral("English"));
    m.english->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+E")));
    (english ? m.english : m.chinese)->setIcon(resIcon("sel"));
    m.file->addSeparator();
    m.switch_user = m.file->addAction(str("MENU_SWITCH_USER"));
    m.log_out = m.file->addAction(str("MENU_LOG_OUT"));
    m.audit = m.file->addAction(str("MENU_AUDIT"));
    m.file->addSeparator();
    m.exit = m.file->addAction(app.fun->getStyleIcon(3), str("EXIT"));
    connect(m.file, &QMenu::triggered, this, &MenuCtrl::fileMenuTriggered);
}

void MenuCtrl::buildChipMenu()
{
    m.chip = m_menubar->addMenu(str("CHIP"));
    m.cur_chip = m.chip->addAction(resIcon("chip"), QString());
    m.chip->addSeparator();
    m.sel_chip = m.chip->addMenu(str("SEL_CHIP"));
    for (const QString& name : app.chip->getChipNameList())
        m.chips << m.sel_chip->addAction(name);
    resetChipView(app.chip->chipCtrl().getName());
    connect(m.chip, &QMenu::triggered, this, &MenuCtrl::chipMenuTriggered);
}

void MenuCtrl::buildConnectMenu()
{
    m.connect = m_menubar->addMenu(str("CONNECT"));
    m.rate = m.connect->addMenu(QString());
    for (const QString& text : RATE_TEXTS)
        m.rates << m.rate->addAction(text);
    showRate(validRate(m_parent->conRate()));
    connect(m.connect, &QMenu::triggered, this, &MenuCtrl::connectMenuTriggered);
}

void MenuCtrl::buildHelpMenu()
{
    m.help = m_menubar->addMenu(str("HELP"));
    m.guide = m.help->addAction(resIcon("help"), str("SEE_HELP_DOC"));
    m.guide->setShortcut(QKeySequence(Qt::Key_F1));
    m.help->addSeparator();
    m.check_update = m.help->addAction(app.fun->getStyleIcon(59), str("CHECK_UPDATE"));
    m.check_update->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+V")));
    m.help->addSeparator();
    m.export_fw = m.help->addAction(resIcon("export"), str("OUT_VXA_FW"));
    m.help->addSeparator();
    m.about = m.help->addAction(app.fun->getStyleIcon(9), str("ABOUT"));
    m.about->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+A")));
    connect(m.help, &QMenu::triggered, this, &MenuCtrl::helpMenuTriggered);
}

// Does nothing until the Chip menu is built. The mark goes to the action whose text equals the
// name exactly; a name missing from the list still appears as the current chip, but no entry is
// marked.
void MenuCtrl::resetChipView(const QString& name)
{
    if (!m.cur_chip)
        return;
    m.cur_chip->setText(str("CUR_CHIP") + QStringLiteral(": ") + name);
    const QIcon sel = resIcon("sel");
    for (QAction* a : m.chips)
        a->setIcon(a->text() == name ? sel : QIcon());
}

// Changes only the display: the mark and the submenu title, such as "CON_RATE (500 KHz)" for index
// 3 with the key translated. Passing the rate on to the window is left to setRate().
void MenuCtrl::showRate(int index)
{
    const QIcon sel = resIcon("sel");
    for (int i = 0; i < m.rates.size(); ++i)
        m.rates.at(i)->setIcon(i == index ? sel : QIcon());
    m.rate->setTitle(str("CON_RATE") + QStringLiteral(" (") + RATE_TEXTS.value(index) + QStringLiteral(")"));
}

// ---- commands ------------------------------------------------------------------------------

void MenuCtrl::fileMenuTriggered(QAction* action)
{
    if (!enable)
        return;
    if (action == m.chinese)
        setLanguage(LanguageControl::LANGUAGE_CHINESE);
    else if (action == m.english)
        setLanguage(LanguageControl::LANGUAGE_ENGLISH);
    else if (action == m.exit && quit)
        quit();
    else if (action == m.switch_user && switch_user)
        switch_user();
    else if (action == m.log_out && log_out)
        log_out();
    else if (action == m.audit && audit)
        audit();
}

void MenuCtrl::setLanguage(int mode)
{
    if (app.face_cfg->getInt(QStringLiteral("language_mode")) == mode)
        return;
    (mode == LanguageControl::LANGUAGE_CHINESE ? m.chinese : m.english)->setIcon(resIcon("sel"));
    app.face_cfg->setConfig(QStringLiteral("language_mode"), mode);
    app.language->selLanguageMode(mode);
    app.language->setMessageBoxLanguage(app.main_app, mode);
    reflashMenuView();
    m_parent->reflashFaceView();
}

void MenuCtrl::chipMenuTriggered(QAction* action)
{
    if (!enable || !m.chips.contains(action))
        return;
    const QString name = action->text();
    if (!chip_edit_enable) {
        // Under a job another chip ends the job: the supervisor's choice; it goes back to the
        // custom mode with that chip.
        MenuPage* page = m_parent->menuPage();
        if (!page || !page->jobLocked())
            return;
        page->askSupervisor(app.language->getStr("PWD_FOR_CHIP"), [this, name] {
            if (MenuPage* p = m_parent->menuPage())
                p->leaveJob();
            selectChip(name);
        });
        return;
    }
    selectChip(name);
}

void MenuCtrl::selectChip(const QString& name)
{
    if (!app.chip->isCurrentChip(name)) {
        app.chip->setSelectChip(name);
        resetChipView(app.chip->chipCtrl().getName());
    }
    if (app.edit_project->isNameChip(name))
        return;
    app.edit_project->setNameOfChip(*app.chip, name);
    app.face_cfg->setConfig(QStringLiteral("current_chip"), name);
    resetChipView(name);
    if (MenuPage* page = m_parent->menuPage()) {
        page->reflashChangeChipType();
        page->checkChipSwitch();
    }
}

void MenuCtrl::connectMenuTriggered(QAction* action)
{
    // The rate is changed even while the other menus are disabled.
    const int index = m.rates.indexOf(action);
    if (index >= 0)
        setRate(index);
}

// The index comes from m.rates, which is filled in the order of RATE_TEXTS, so it is within range
// here.
void MenuCtrl::setRate(int index)
{
    m_parent->setConRate(index);
    showRate(index);
}

void MenuCtrl::helpMenuTriggered(QAction* action)
{
    if (!enable)
        return;
    if (action == m.guide)
        seeHelpDoc();
    else if (action == m.check_update)
        checkUpdated();
    else if (action == m.export_fw)
        exportVexaFirmware();
    else if (action == m.about)
        viewAbout();
}

void MenuCtrl::seeHelpDoc()
{
    const QString key = app.face_cfg->getInt(QStringLiteral("language_mode")) == LanguageControl::LANGUAGE_ENGLISH
                            ? QStringLiteral("en_doc")
                            : QStringLiteral("cn_doc");
    const QString name = app.res->getResFileName(key).value_or(QString());
    const QDir here = QDir::current();
    QString guide = here.absoluteFilePath(app.res->getResFile(key));
    if (!QFileInfo::exists(guide)) {
        const QString copy = here.absoluteFilePath(name);
        const QString shipped = app.res->getResFileRealPath(key);
        if (QFileInfo::exists(copy) || QFile::copy(shipped, copy))
            guide = copy;
        else if (QFileInfo::exists(shipped))
            guide = shipped;
        else {
            failureBox("SEE_HELP_DOC", shipped);
            return;
        }
    }
    Desktop& desktop = Desktop::current();
    if (desktop.canOpenDocument(guide) && desktop.openDocument(guide))
        return;
    // No viewer: the file manager shows the guide, and a message says where it is (the file
    // manager may be missing as well).
    desktop.revealFile(guide);
    m_parent->setMessageView(app.language->getStr("SEE_HELP_DOC"), 0, 1, app.language->getStr("HELP_DOC_NO_VIEWER"),
                             QDir::toNativeSeparators(guide));
}

void MenuCtrl::checkUpdated()
{
    m_parent->openCheckUpdate();
}

void MenuCtrl::exportVexaFirmware()
{
    const QString source = VexaFirmwareFile::exportSource(*app.res);
    if (!QFileInfo::exists(source)) {
        failureBox("OUT_VXA_FW", source);
        return;
    }
    const std::vector<int> version(app.version->vexa_version.begin(), app.version->vexa_version.end());
    const QString folder = VexaFirmwareFile::exportFolder(self_mode ? self_mode() : 0);
    const FirmwareExportResult r = VexaFirmwareFile::exportFirmware(source, folder, version);
    if (!r.ok) {
        failureBox("OUT_VXA_FW",
                   QDir(folder).absoluteFilePath(VexaFirmwareFile::exportFileName(version, source)));
        return;
    }
    Desktop::current().revealFile(r.path);
}

void MenuCtrl::failureBox(const QString& title_key, const QString& path)
{
    m_parent->setMessageView(app.language->getStr(title_key), 0, 3, QDir::toNativeSeparators(path));
}

void MenuCtrl::viewAbout()
{
    auto* about = new AboutDlg(app, m_parent->hostWidget());
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->show();
}
