// The window's application context: the objects the window's parts share (the utilities, the
// version, the resources, the text table, the operator's settings, the chip catalogue, the
// programmer session and the projects). The window's `main` builds one and hands it to the main
// window, which hands it on: each part reaches it through the host or page it is given
// (WindowMessages::context, DldPage::context). Tests build a fresh one per test.
//
// The constructor creates the members in the order below; each may use the members above it.
// Only `cur_project` and `update_timeouts` change afterwards. Interface thread, except that a
// worker thread started by the window may use `vexa` and the project it was handed.
#pragma once

#include "update/update_version.h"

#include <memory>

class QCoreApplication;
class Function;
class Version;
class ResControl;
class LanguageControl;
class FaceConfig;
class ChipType;
class VexaDevice;
class ProjectImage;

class AppContext {
public:
    explicit AppContext(QCoreApplication* app);
    // Closes the programmer, then destroys the members in reverse order.
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // Mode 1 (configuration from a file) makes cfg_project current; any other mode edit_project.
    void setCurrentProject(int mode);

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;

public:
    QCoreApplication* const main_app;
    Function* const fun;
    Version* const version;
    ResControl* const res;
    LanguageControl* const language;
    FaceConfig* const face_cfg;
    ChipType* const chip;
    VexaDevice* const vexa;
    ProjectImage* const edit_project;
    ProjectImage* const cfg_project;
    ProjectImage* cur_project;
    // The time-outs of the update server's requests (tests shorten them).
    UpdateTimeouts update_timeouts;
};
