#include "menu/about_dlg.h"

#include "ui_about.h"

#include "context/app_context.h"
#include "fun/dialog_fit.h"

#include "fun/function.h"
#include "language/language_control.h"
#include "res/res_control.h"
#include "version/version.h"

AboutDlg::AboutDlg(AppContext& app_, QWidget* parent) : QDialog(parent), app(app_), ui(std::make_unique<Ui::about>())
{
    ui->setupUi(this);
    connect(ui->okButton, &QPushButton::clicked, this, &AboutDlg::close);
}

// Defaulted here and not in the header, because unique_ptr needs the full Ui::about type to delete
// it, and the header only declares that type.
AboutDlg::~AboutDlg() = default;

QString AboutDlg::aboutText() const
{
    const LanguageControl& lang = *app.language;
    return app.fun->getHtmlStr(app.version->tool_name, QColor(0, 0, 255), 5, true) + QStringLiteral("<br><br>")
           + lang.getStr("COPYRIGHT") + QStringLiteral("<br><br>") + lang.getStr("RELEASE_DATE") + QStringLiteral(": ")
           + app.version->tool_build_time;
}

void AboutDlg::show()
{
    setWindowModality(Qt::ApplicationModal);
    setWindowIcon(app.res->getResIcon(QStringLiteral("logo")));
    setWindowTitle(app.language->getStr("ABOUT") + QLatin1Char(' ') + app.version->name);
    ui->logoLabel->setPixmap(app.res->getResIconPixmap(QStringLiteral("logo")));
    ui->textLabel->setText(aboutText());
    ui->okButton->setText(app.language->getStr("OK"));
    dialog_fit::fitToContentAndTitle(*this);
    QDialog::show();
}
