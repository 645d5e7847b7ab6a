/*
 * Builds the process-wide objects and publishes them as plain pointers on one global. Ownership
 * sits in a private struct, while the public members only point into it, so they are null until
 * init has run and must not be deleted by their users.
 */
#include "gol/gol.h"

#include "chip/chip_type.h"
#include "fun/function.h"
#include "language/language_control.h"
#include "project/project_image.h"
#include "res/res_control.h"
#include "settings/face_config.h"
#include "version/version.h"
#include "vexa/vexa_device.h"

#include <QString>

Gol gol;

// Owns the singletons; destroyed in reverse order of creation.
struct Gol::Owned {
    std::unique_ptr<Function> fun;
    std::unique_ptr<Version> version;
    std::unique_ptr<ResControl> res;
    std::unique_ptr<LanguageControl> language;
    std::unique_ptr<FaceConfig> face_cfg;
    std::unique_ptr<ChipType> chip;
    std::unique_ptr<VexaDevice> vexa;
    std::unique_ptr<ProjectImage> edit_project;
    std::unique_ptr<ProjectImage> cfg_project;
};

Gol::Gol() = default;

// Defined here because deleting Owned needs its full type. The device is closed before any member
// is destroyed, so the other objects still exist during close; without init there is nothing to
// close.
Gol::~Gol()
{
    if (m_owned && m_owned->vexa)
        m_owned->vexa->close();
}

void Gol::init(QCoreApplication* app)
{
    if (m_init)
        return;
    main_app = app;
    m_owned = std::make_unique<Owned>();
    m_owned->fun = std::make_unique<Function>();
    // Each pointer is published before the next object is built, so a later constructor can
    // already reach it through gol. Keep this order in step with Owned.
    fun = m_owned->fun.get();
    m_owned->version = std::make_unique<Version>();
    version = m_owned->version.get();
    m_owned->res = std::make_unique<ResControl>();
    res = m_owned->res.get();
    m_owned->language = std::make_unique<LanguageControl>();
    language = m_owned->language.get();
    m_owned->face_cfg = std::make_unique<FaceConfig>();
    face_cfg = m_owned->face_cfg.get();
    m_owned->chip = std::make_unique<ChipType>();
    chip = m_owned->chip.get();
    m_owned->vexa = std::make_unique<VexaDevice>();
    vexa = m_owned->vexa.get();
    m_owned->edit_project = std::make_unique<ProjectImage>(QStringLiteral("TRV470x Project"));
    edit_project = m_owned->edit_project.get();
    m_owned->cfg_project = std::make_unique<ProjectImage>(QString());
    cfg_project = m_owned->cfg_project.get();
    cur_project = edit_project;
    // Set last, so isInit is true only once all the objects exist.
    m_init = true;
}

void Gol::setCurrentProject(int mode)
{
    // Only switches the pointer; both projects live on unchanged. Before init both are null, and
    // so is the result.
    cur_project = (mode == 1) ? cfg_project : edit_project;
}
