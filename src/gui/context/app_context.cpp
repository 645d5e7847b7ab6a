#include "context/app_context.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "res/res_control.h"
#include "settings/face_config.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <QString>

// Owns the members; destroyed in reverse order of creation.
struct AppContext::Owned {
    Function fun;
    Version version;
    ResControl res;
    LanguageControl language;
    FaceConfig face_cfg;
    ChipType chip;
    VexaDevice vexa;
    ProjectImage edit_project{QStringLiteral("TRV470x Project")};
    ProjectImage cfg_project{QString()};
};

AppContext::AppContext(QCoreApplication* app)
    : m_owned(std::make_unique<Owned>()), main_app(app), fun(&m_owned->fun), version(&m_owned->version),
      res(&m_owned->res), language(&m_owned->language), face_cfg(&m_owned->face_cfg), chip(&m_owned->chip),
      vexa(&m_owned->vexa), edit_project(&m_owned->edit_project), cfg_project(&m_owned->cfg_project),
      cur_project(edit_project)
{
}

AppContext::~AppContext()
{
    vexa->close();
}

void AppContext::setCurrentProject(int mode)
{
    cur_project = (mode == 1) ? cfg_project : edit_project;
}
