// Process entry of the TRV470x Download Tool.
#include "main/main_dlg.h"
#include "tour/screen_tours.h"

#include "gol/gol.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    gol.init(&app);
    prepareScreenTours();
    MainDlg main_dlg;
    main_dlg.show();
    // Developer tool: pictures of the windows when the environment names a tour.
    startScreenTours(main_dlg);
    return app.exec();
}
