// Process entry of the TRV470x Download Tool.
#include "main/main_dlg.h"

#include "gol/gol.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    gol.init(&app);
    MainDlg main_dlg;
    main_dlg.show();
    return app.exec();
}
