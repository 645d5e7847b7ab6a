// GangView: the sites of a gang run side by side (form "gangview.ui"): a bar with the totals,
// the job's target, "Start all", "Stop all" and the way back to the working page, a line for messages, and one
// SiteTile per site in a grid of ceil(sqrt(n)) columns that fills the view. Below the tiles'
// smallest readable size the grid scrolls instead of shrinking them.
//
// It only shows SiteStatus values and passes the operator's clicks on as signals; it never
// touches a programmer. Statuses made on other threads reach it queued (GangCtrl does that).
#pragma once

#include "site/site_status.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

namespace Ui {
class GangViewFace;
}
class SiteTile;
class LanguageControl;

class GangView : public QWidget {
    Q_OBJECT
public:
    // Its texts in the language of `lang`.
    explicit GangView(const LanguageControl& lang, QWidget* parent = nullptr);
    ~GangView() override;

    // Columns of the grid for `sites` tiles.
    static int columnsFor(int sites);

    // Shows `status` on its site's tile; an unknown site gets a new tile at the end.
    void showStatus(const SiteStatus& status);
    // No tiles any more.
    void clearSites();
    // The tile of `id`, or nullptr.
    SiteTile* tile(const QString& id) const;
    const std::vector<SiteTile*>& tiles() const { return m_tiles; }
    int columns() const { return columnsFor(static_cast<int>(m_tiles.size())); }

    // The message line ("" hides it).
    void setMessage(const QString& text);
    QString message() const;
    // Whether a run is on: "Start all", "Stop all" and the target work only then.
    void setRunActive(bool active);
    // The job's target as the box shows it (no target_changed for it).
    void setTarget(int target);
    // Texts again in the current language.
    void retranslate();

    Ui::GangViewFace& form() { return *m_ui; }

signals:
    void start_site(const QString& id);
    void stop_site(const QString& id);
    void start_all();
    void stop_all();
    // The operator set the target in the box.
    void target_changed(int target);
    // The operator wants the working page back.
    void leave();

private:
    QString str(const char* key) const;
    void placeTiles();
    void showTotals();

    const LanguageControl& m_lang;
    std::unique_ptr<Ui::GangViewFace> m_ui;
    std::vector<SiteTile*> m_tiles;
};
