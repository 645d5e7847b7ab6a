// SiteTile: one programmer of a gang run as the operator sees it (form "sitetile.ui"): its
// identity, connection and chip state, the current step with a progress bar, the last serial,
// the passed and failed chips, the verdict of its last chip and a Start / Stop button.
//
// The last chip's verdict colours the whole tile: a green frame and tint with a white-on-green
// "PASS", or red with "FAIL" and its cause in place of the serial; no colour before the first chip.
// The texts follow the tile's size (never below MIN_POINT_SIZE); an identity too long for the
// tile is shortened in the middle, any other line at its end (the whole of it is the tooltip).
#pragma once

#include "site/site_status.h"

#include <QFrame>
#include <QString>

#include <array>
#include <memory>

namespace Ui {
class SiteTileFace;
}
class QLabel;
class LanguageControl;

class SiteTile : public QFrame {
    Q_OBJECT
public:
    // Text never smaller than this (points); the tile never smaller than MIN_SIZE.
    static constexpr int MIN_POINT_SIZE = 9;
    static constexpr int MAX_POINT_SIZE = 18;
    static QSize minimumTileSize() { return QSize(230, 140); }

    SiteTile(const QString& id, const LanguageControl& lang, QWidget* parent = nullptr);
    ~SiteTile() override;

    const QString& id() const { return m_status.id; }
    // Shows `status` (its id must be the tile's; another one is ignored).
    void setStatus(const SiteStatus& status);
    const SiteStatus& status() const { return m_status; }
    // Texts again in the current language.
    void retranslate();
    // The point size of the tile's body text now.
    int pointSize() const { return m_point_size; }
    // The text size for a tile of `size`.
    static int pointSizeFor(const QSize& size);

    Ui::SiteTileFace& form() { return *m_ui; }

signals:
    // The tile's button: start (true) or stop (false) the site.
    void run_clicked(const QString& id, bool start);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString str(const char* key) const;
    void applyPointSize(int point_size);
    // The body lines: each keeps its whole text and is shortened to the tile's width.
    std::array<QLabel*, 4> lines() const;
    static void setLine(QLabel* label, const QString& text, const QString& tip = QString());
    static void showLine(QLabel* label);
    void showIdentity();
    void showColours();

    const LanguageControl& m_lang;
    std::unique_ptr<Ui::SiteTileFace> m_ui;
    SiteStatus m_status;
    int m_point_size = 0;
};
