// DownloadTrigger: what the production job's start on insertion needs of the download
// (DldProjectCtrl): whether one runs, and the download button's click. The controller in place
// DLD_PJ offers it: page.ctrlAs<DownloadTrigger>(DldPage::DLD_PJ).
#pragma once

#include <QtPlugin>

class DownloadTrigger {
public:
    virtual ~DownloadTrigger() = default;

    // True from the start of a download until its end or stop.
    virtual bool dldState() const = 0;
    // What a click on the download button does: starts a download, or stops the running one.
    virtual void dldButtonClicked() = 0;
};
Q_DECLARE_INTERFACE(DownloadTrigger, "trv470x.DownloadTrigger")
