// DownloadGate: what the download (DldProjectCtrl) asks of the configuration-mode panel: may a
// download start, and the count of the production job's burns. The panel in place CFG_MODE
// offers it: page.ctrlAs<DownloadGate>(DldPage::CFG_MODE).
#pragma once

#include <QString>
#include <QtPlugin>

class DownloadGate {
public:
    virtual ~DownloadGate() = default;

    // Before a download (download button): true when it may start; a refusal has been shown.
    virtual bool checkDownloadConfig() = 0;
    // A burn ended (not stopped): the job counts it and shows its verdict with `serial`, the
    // serial the chip got from its burn ("" for none).
    virtual void countJobUnit(bool passed, const QString& serial) = 0;
};
Q_DECLARE_INTERFACE(DownloadGate, "trv470x.DownloadGate")
