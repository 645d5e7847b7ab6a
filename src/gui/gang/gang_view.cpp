/*
 * Lays out one tile per site id and turns clicks and target edits into signals, leaving the
 * decisions to whoever connects them. The first status with a new id creates a tile and lays out
 * the grid again; later ones update that tile. The totals are summed from the statuses the tiles
 * hold, so they are refreshed after a tile or the list changes.
 */
#include "gang/gang_view.h"

#include "gang/gang_text.h"
#include "gang/site_tile.h"

#include "ui_gangview.h"

#include <QSignalBlocker>

#include <cmath>


GangView::GangView(const LanguageControl& lang, QWidget* parent)
    : QWidget(parent), m_lang(lang), m_ui(std::make_unique<Ui::GangViewFace>())
{
    m_ui->setupUi(this);
    m_ui->messageLabel->setVisible(false);
    connect(m_ui->startAllButton, &QPushButton::clicked, this, &GangView::start_all);
    connect(m_ui->stopAllButton, &QPushButton::clicked, this, &GangView::stop_all);
    connect(m_ui->backButton, &QPushButton::clicked, this, &GangView::leave);
    connect(m_ui->targetSpinBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &GangView::target_changed);
    setRunActive(false);
    retranslate();
}

GangView::~GangView() = default;

QString GangView::str(const char* key) const
{
    return gang_text::str(m_lang, key);
}

int GangView::columnsFor(int sites)
{
    if (sites <= 1)
        return 1;
    // The smallest column count whose square holds all sites: 5 sites give ceil(2.24) = 3 columns,
    // 16 give 4.
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(sites))));
}

void GangView::showStatus(const SiteStatus& status)
{
    if (status.id.isEmpty())
        return;
    SiteTile* t = tile(status.id);
    if (!t) {
        t = new SiteTile(status.id, m_lang, m_ui->tileArea);
        connect(t, &SiteTile::run_clicked, this, [this](const QString& id, bool start) {
            if (start)
                emit start_site(id);
            else
                emit stop_site(id);
        });
        m_tiles.push_back(t);
        // Lays out only what m_tiles holds, so the new tile is added there first.
        placeTiles();
    }
    t->setStatus(status);
    showTotals();
}

void GangView::clearSites()
{
    for (SiteTile* t : m_tiles) {
        m_ui->tileGrid->removeWidget(t);
        delete t;
    }
    // Until this line the list holds pointers to deleted tiles; showTotals() reads through them,
    // so it has to follow.
    m_tiles.clear();
    showTotals();
}

SiteTile* GangView::tile(const QString& id) const
{
    for (SiteTile* t : m_tiles) {
        if (t->id() == id)
            return t;
    }
    return nullptr;
}

void GangView::setMessage(const QString& text)
{
    m_ui->messageLabel->setText(text);
    m_ui->messageLabel->setVisible(!text.isEmpty());
}

QString GangView::message() const
{
    return m_ui->messageLabel->text();
}

// The back button is left out because GangCtrl switches it separately through form().
void GangView::setRunActive(bool active)
{
    m_ui->startAllButton->setEnabled(active);
    m_ui->stopAllButton->setEnabled(active);
    m_ui->targetSpinBox->setEnabled(active);
}

void GangView::setTarget(int target)
{
    // Without the blocker, a target set by code would come back as target_changed, like an
    // operator's edit.
    const QSignalBlocker block(m_ui->targetSpinBox);
    m_ui->targetSpinBox->setValue(target);
}

void GangView::retranslate()
{
    m_ui->titleLabel->setText(str("GANG_TITLE"));
    m_ui->targetLabel->setText(str("JOB_TARGET"));
    m_ui->startAllButton->setText(str("GANG_START_ALL"));
    m_ui->stopAllButton->setText(str("GANG_STOP_ALL"));
    m_ui->backButton->setText(str("GANG_BACK"));
    for (SiteTile* t : m_tiles)
        t->retranslate();
    showTotals();
}

void GangView::placeTiles()
{
    QGridLayout* grid = m_ui->tileGrid;
    // All tiles are taken out because a new column count moves those already placed: going from 4
    // to 5 tiles, index 2 moves from row 1, column 0 to row 0, column 2.
    for (SiteTile* t : m_tiles)
        grid->removeWidget(t);
    const int n = static_cast<int>(m_tiles.size());
    const int cols = columnsFor(n);
    // Rounds up: 5 tiles in 3 columns need (5 + 2) / 3 = 2 rows.
    const int rows = n == 0 ? 0 : (n + cols - 1) / cols;
    for (int i = 0; i < n; ++i)
        grid->addWidget(m_tiles[static_cast<std::size_t>(i)], i / cols, i % cols);
    // Every row and column takes an equal share; stretches of a larger grid before are reset.
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, c < cols ? 1 : 0);
    for (int r = 0; r < grid->rowCount(); ++r)
        grid->setRowStretch(r, r < rows ? 1 : 0);
}

void GangView::showTotals()
{
    int passed = 0;
    int failed = 0;
    int running = 0;
    for (const SiteTile* t : m_tiles) {
        passed += t->status().passed;
        failed += t->status().failed;
        running += t->status().running ? 1 : 0;
    }
    // Each arg() fills the lowest-numbered marker left, so a translation may place the figures in
    // another order.
    m_ui->totalsLabel->setText(str("GANG_TOTALS")
                                   .arg(static_cast<int>(m_tiles.size()))
                                   .arg(running)
                                   .arg(passed)
                                   .arg(failed));
}
