#include "fun/desktop.h"

#include "fun/dialog_fit.h"

#include "fun/function.h"
#include "platform/platform.h"
#include "res/res_control.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>

namespace {

std::unique_ptr<Desktop>& installed()
{
    // Built on first use, so current() works however early it is called.
    static std::unique_ptr<Desktop> desktop = std::make_unique<Desktop>();
    return desktop;
}

} // namespace

Desktop& Desktop::current()
{
    return *installed();
}

std::unique_ptr<Desktop> Desktop::install(std::unique_ptr<Desktop> desktop)
{
    std::unique_ptr<Desktop> old = std::move(installed());
    // The slot is never left null, because current() dereferences it unchecked. A reference taken
    // from current() earlier dies with the returned pointer.
    installed() = desktop ? std::move(desktop) : std::make_unique<Desktop>();
    return old;
}

bool Desktop::messageBox(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                         QWidget* parent)
{
    QMessageBox box(parent);
    box.setWindowIcon(ResControl().getResIcon(QStringLiteral("logo")));
    box.setWindowTitle(title);
    if (icon >= 0 && icon <= 4)
        box.setIcon(static_cast<QMessageBox::Icon>(icon));
    if (!txt.isEmpty())
        box.setText(txt);
    if (!meg.isEmpty())
        box.setInformativeText(meg);

    QMessageBox::StandardButton accept = QMessageBox::Ok;
    switch (mode) {
    case 1:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        accept = QMessageBox::Yes;
        break;
    case 2:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    dialog_fit::widenToTitle(box);
    box.exec();
    return box.clickedButton() == box.button(accept);
}

QString Desktop::openFileName(const QString& title, const QStringList& fmts, const QString& dir, QWidget* parent)
{
    return Function().getOpenFileName(title, fmts, dir, parent);
}

QString Desktop::saveFileName(const QString& title, const QStringList& fmts, const QString& dir, const QString& name,
                              QWidget* parent)
{
    return Function().getSaveFileName(title, fmts, dir, name, parent);
}

bool Desktop::openDocument(const QString& path)
{
    return Function().openAndRun(path);
}

bool Desktop::canOpenDocument(const QString& path)
{
    return platform::hasDocumentOpener(QFile::encodeName(QDir::toNativeSeparators(path)).toStdString());
}

void Desktop::revealFile(const QString& path)
{
    Function().explorerViewFile(path);
}
