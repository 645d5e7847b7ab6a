/*
 * Shows the about box for the tool. The constructor only builds the form and ties OK to close();
 * every text is set in show(), so each showing takes the language in force at that moment.
 */
#include "menu/about_dlg.h"

#include "ui_about.h"

#include "fun/dialog_fit.h"

#include "fun/function.h"
#include "gol/gol.h"
#include "language/language_control.h"
#include "res/res_control.h"
#include "version/version.h"

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::about>())
{
    ui->setupUi(this);
    connect(ui->okButton, &QPushButton::clicked, this, &AboutDlg::close);
}

// Defaulted here and not in the header, because unique_ptr needs the full Ui::about type to delete
// it, and the header only declares that type.
AboutDlg::~AboutDlg() = default;

QString AboutDlg::aboutText()
{
    const LanguageControl& lang = *gol.language;
    return gol.fun->getHtmlStr(gol.version->tool_name, QColor(0, 0, 255), 5, true) + QStringLiteral("<br><br>")
           + lang.getStr("COPYRIGHT") + QStringLiteral("<br><br>") + lang.getStr("RELEASE_DATE") + QStringLiteral(": ")
           + gol.version->tool_build_time;
}

void AboutDlg::show()
{
    setWindowModality(Qt::ApplicationModal);
    setWindowIcon(gol.res->getResIcon(QStringLiteral("logo")));
    setWindowTitle(gol.language->getStr("ABOUT") + QLatin1Char(' ') + gol.version->name);
    ui->logoLabel->setPixmap(gol.res->getResIconPixmap(QStringLiteral("logo")));
    ui->textLabel->setText(aboutText());
    ui->okButton->setText(gol.language->getStr("OK"));
    dialog_fit::fitToContentAndTitle(*this);
    QDialog::show();
}
