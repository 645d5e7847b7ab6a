// Process entry of the TRV470x Download Tool.
#include "context/app_context.h"
#include "main/main_dlg.h"
#include "tour/screen_tours.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication qt_app(argc, argv);
    AppContext app(&qt_app);
    prepareScreenTours();
    MainDlg main_dlg(app);
    main_dlg.show();
    // Developer tool: pictures of the windows when the environment names a tour.
    startScreenTours(main_dlg);
    return qt_app.exec();
}
