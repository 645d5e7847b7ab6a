#include "gang/site_tile.h"

#include "gang/gang_text.h"

#include "ui_sitetile.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <algorithm>


namespace {

const char* const PASS_GREEN = "#1a8f2e";
// Where a line keeps its whole text and its own tooltip.
const char* const FULL_TEXT = "gangFullText";
const char* const TIP_TEXT = "gangTipText";
const char* const FAIL_RED = "#c62020";

} // namespace

SiteTile::SiteTile(const QString& id, const LanguageControl& lang, QWidget* parent)
    : QFrame(parent), m_lang(lang), m_ui(std::make_unique<Ui::SiteTileFace>())
{
    m_ui->setupUi(this);
    m_status.id = id;
    // The grid decides the size; the texts follow it (resizeEvent), so the contents never push.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(minimumTileSize());
    connect(m_ui->runButton, &QPushButton::clicked, this, [this] { emit run_clicked(m_status.id, !m_status.running); });
    // Each line is shortened again whenever its own width changes (the tile's size, or the
    // verdict appearing beside the identity).
    m_ui->idLabel->installEventFilter(this);
    for (QLabel* label : lines())
        label->installEventFilter(this);
    applyPointSize(pointSizeFor(size()));
    setStatus(m_status);
}

SiteTile::~SiteTile() = default;

QString SiteTile::str(const char* key) const
{
    return gang_text::str(m_lang, key);
}

int SiteTile::pointSizeFor(const QSize& size)
{
    // About seven lines of text fill the height; an identity of ~24 characters fits the width.
    const int by_height = size.height() / 15;
    const int by_width = size.width() / 26;
    // The tighter direction decides: 390 x 200 gives min(200 / 15 = 13, 390 / 26 = 15) = 13
    // points. The minimum tile of 230 x 140 gives min(9, 8) = 8, which is raised to 9.
    return std::clamp(std::min(by_height, by_width), MIN_POINT_SIZE, MAX_POINT_SIZE);
}

void SiteTile::setStatus(const SiteStatus& status)
{
    if (status.id != m_status.id)
        return;
    m_status = status;
    Ui::SiteTileFace& f = *m_ui;
    const QString chip = m_status.link == SiteStatus::Link::Absent
                             ? QString()
                             : QStringLiteral(" · ") + str(m_status.chip_present ? "GANG_CHIP_IN" : "GANG_CHIP_OUT");
    // A programmer that shares its serial number with another says so first: only its USB port
    // tells it apart.
    const QString state = gang_text::linkText(m_lang, m_status.link) + chip;
    if (m_status.warning.isEmpty())
        setLine(f.stateLabel, state);
    else
        setLine(f.stateLabel, QStringLiteral("⚠ ") + m_status.warning + QStringLiteral(" · ") + state, m_status.warning);
    QString step = m_status.alarm.isEmpty() ? m_status.step : m_status.alarm;
    if (step.isEmpty())
        step = m_status.running ? m_status.notice : str("GANG_SITE_STOPPED");
    setLine(f.stepLabel, step, m_status.notice);
    f.progressBar->setMaximum(std::max(1, m_status.progress_max));
    f.progressBar->setValue(m_status.progress_max > 0 ? std::clamp(m_status.progress_value, 0, m_status.progress_max) : 0);
    // A failed chip holds no serial of its own (a serial given back goes to a later chip): its
    // cause is what the operator needs.
    if (m_status.last == SiteStatus::Last::Fail && !m_status.last_reason.isEmpty())
        setLine(f.serialLabel, str("GANG_LAST_CAUSE").arg(m_status.last_reason));
    else
        setLine(f.serialLabel,
                str("GANG_LAST_SERIAL").arg(m_status.last_serial.isEmpty() ? QStringLiteral("—") : m_status.last_serial));
    setLine(f.countLabel, str("GANG_COUNTS").arg(m_status.passed).arg(m_status.failed));
    f.runButton->setText(str(m_status.running ? "GANG_STOP" : "GANG_START"));
    f.runButton->setEnabled(m_status.link != SiteStatus::Link::Updating);
    showIdentity();
    showColours();
}

void SiteTile::retranslate()
{
    setStatus(m_status);
}

void SiteTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    applyPointSize(pointSizeFor(event->size()));
}

bool SiteTile::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_ui->idLabel)
            showIdentity();
        else if (auto* label = qobject_cast<QLabel*>(watched))
            showLine(label);
    }
    // The filter only watches: the event still goes on to the label.
    return QFrame::eventFilter(watched, event);
}

std::array<QLabel*, 4> SiteTile::lines() const
{
    return {m_ui->stateLabel, m_ui->stepLabel, m_ui->serialLabel, m_ui->countLabel};
}

void SiteTile::setLine(QLabel* label, const QString& text, const QString& tip)
{
    label->setProperty(FULL_TEXT, text);
    label->setProperty(TIP_TEXT, tip);
    showLine(label);
}

void SiteTile::showLine(QLabel* label)
{
    // A line too long for the tile ends in "…"; its tooltip then holds the whole of it.
    const QString text = label->property(FULL_TEXT).toString();
    const QString tip = label->property(TIP_TEXT).toString();
    // At least 40 pixels are assumed, so a label that has hardly any width yet is not cut down to
    // nothing.
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, std::max(40, label->width()));
    label->setText(shown);
    label->setToolTip(shown != text ? text : tip);
}

void SiteTile::applyPointSize(int point_size)
{
    if (point_size == m_point_size)
        return;
    m_point_size = point_size;
    QFont body = font();
    body.setPointSize(point_size);
    for (QLabel* label : lines())
        label->setFont(body);
    m_ui->runButton->setFont(body);
    QFont head = body;
    head.setPointSize(point_size + 2);
    head.setBold(true);
    m_ui->idLabel->setFont(head);
    m_ui->resultLabel->setFont(head);
    m_ui->progressBar->setMaximumHeight(std::max(8, point_size));
    // A new font changes how much text fits even where a label keeps its width and so gets no
    // resize event.
    for (QLabel* label : lines())
        showLine(label);
}

void SiteTile::showIdentity()
{
    QLabel* label = m_ui->idLabel;
    const int room = std::max(40, label->width());
    label->setText(QFontMetrics(label->font()).elidedText(m_status.id, Qt::ElideMiddle, room));
    label->setToolTip(m_status.id);
}

void SiteTile::showColours()
{
    QLabel* result = m_ui->resultLabel;
    if (!m_status.alarm.isEmpty()) {
        // Stopped by itself: red all over until a supervisor starts it again.
        const QString colour = QString::fromLatin1(FAIL_RED);
        setStyleSheet(QStringLiteral("QFrame#SiteTileFace { background: #f6b8b8; border: 6px solid %1; border-radius: 4px; }")
                          .arg(colour));
        result->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; padding: 1px 8px; }").arg(colour));
        result->setText(str("GANG_SITE_ALARM"));
        result->setVisible(true);
        return;
    }
    switch (m_status.last) {
    case SiteStatus::Last::Pass:
    case SiteStatus::Last::Fail: {
        const bool pass = m_status.last == SiteStatus::Last::Pass;
        const QString colour = QString::fromLatin1(pass ? PASS_GREEN : FAIL_RED);
        const QString tint = pass ? QStringLiteral("#e6f4e8") : QStringLiteral("#fbe4e4");
        setStyleSheet(QStringLiteral("QFrame#SiteTileFace { background: %1; border: 4px solid %2; border-radius: 4px; }")
                          .arg(tint, colour));
        result->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; padding: 1px 8px; }").arg(colour));
        result->setText(str(pass ? "JOB_PASS" : "JOB_FAIL").arg(QString()).trimmed());
        result->setVisible(true);
        break;
    }
    case SiteStatus::Last::None:
        setStyleSheet(QStringLiteral("QFrame#SiteTileFace { background: palette(base); border: 4px solid #b0b0b0; "
                                     "border-radius: 4px; }"));
        result->setStyleSheet(QString());
        result->clear();
        result->setVisible(false);
        break;
    }
}
