// DldConfigCtrl: the configuration-area page of the download dialog (configTab). The page is
// kept out of use: it is hidden at set-up, no handler is connected to its widgets, and nothing
// of it reaches a project, a configuration file or the programmer.
#pragma once

#include "workstation/dld_page_ctrl.h"

class DldConfigCtrl : public DldPageCtrl {
    Q_OBJECT
public:
    explicit DldConfigCtrl(DldPage& page);

    // Hides the page.
    void initFaceWidget() override;

    // The page is inactive.
    bool isConfigEnabled() const { return config_en; }

private:
    bool config_en = false;
};
