// The global context: the process-wide singletons every part of the tool reaches.
// `init` creates them once, in the order of the members below; each constructor may use the
// members above it. Only `cur_project` changes afterwards, through `setCurrentProject`.
#pragma once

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

class Gol {
public:
    Gol();
    ~Gol();
    Gol(const Gol&) = delete;
    Gol& operator=(const Gol&) = delete;

    // Creates the singletons. Calling it again does nothing.
    void init(QCoreApplication* app);
    bool isInit() const { return m_init; }

    // Mode 1 (configuration from a file) makes cfg_project current; any other mode edit_project.
    void setCurrentProject(int mode);

    QCoreApplication* main_app = nullptr;
    Function* fun = nullptr;
    Version* version = nullptr;
    ResControl* res = nullptr;
    LanguageControl* language = nullptr;
    FaceConfig* face_cfg = nullptr;
    ChipType* chip = nullptr;
    VexaDevice* vexa = nullptr;
    ProjectImage* edit_project = nullptr;
    ProjectImage* cfg_project = nullptr;
    ProjectImage* cur_project = nullptr;

private:
    struct Owned;
    std::unique_ptr<Owned> m_owned;
    bool m_init = false;
};

extern Gol gol;
