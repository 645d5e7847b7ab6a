// How the small windows look: titles that fit their title bars (message boxes, the password and
// About dialogs), dialogs exactly as large as their contents, and tabs whose selected one reads
// clearly and whose hovered one does not look selected.
#include "box_presser.h"
#include "gui_fixture.h"

#include "fun/desktop.h"
#include "fun/dialog_fit.h"
#include "menu/about_dlg.h"
#include "ui_trv470xdldface.h"
#include "workstation/password_input_dlg.h"
#include "workstation/trv470x_dld_dlg.h"

#include <QHoverEvent>
#include <QImage>
#include <QLayout>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>
#include <map>

namespace {

// WCAG relative luminance and contrast ratio.
double luminance(QColor c)
{
    const auto lin = [](double v) {
        v /= 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.red()) + 0.7152 * lin(c.green()) + 0.0722 * lin(c.blue());
}

double contrast(QColor a, QColor b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background (the commonest colour) and the text colour (the one that stands out most) of a
// tab as drawn.
struct TabColours {
    QColor background;
    QColor text;
};

TabColours tabColours(const QImage& image, const QRect& rect)
{
    std::map<QRgb, int> counts;
    const QRect inner = rect.adjusted(3, 3, -3, -3).intersected(image.rect());
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            most = n;
            background = rgb;
        }
    QColor text = QColor(background);
    double best = 1.0;
    for (const auto& [rgb, n] : counts) {
        const double c = contrast(QColor(rgb), QColor(background));
        if (c > best) {
            best = c;
            text = QColor(rgb);
        }
    }
    return {QColor(background), text};
}

double colourDistance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

void hoverAt(QWidget* w, QPoint pos)
{
    QHoverEvent e(QEvent::HoverMove, pos, QPoint(-1, -1));
    QCoreApplication::sendEvent(w, &e);
}

// A dialog shown at the size of its contents, as wide as its title needs.
void expectFitted(QDialog& dlg)
{
    SCOPED_TRACE(dlg.windowTitle().toStdString());
    EXPECT_GE(dlg.width(), dialog_fit::titleWidth(dlg.windowTitle()));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    EXPECT_EQ(dlg.size(), dlg.maximumSize());
    // Nothing below the contents: the height is what the layout asks for.
    EXPECT_EQ(dlg.height(), dlg.layout()->totalSizeHint().height());
}

} // namespace

class DialogLookTest : public GuiTest {};

TEST_F(DialogLookTest, MessageBoxesAreAsWideAsTheirTitles)
{
    const QString titles[] = {QStringLiteral("Load program"), QStringLiteral("Load configuration file"),
                              QStringLiteral(u"加载配置文件")};
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        BoxPresser presser;
        presser.arm();
        Desktop().messageBox(title, 0, 3, QStringLiteral("Load failed!"), QString(), nullptr);
        ASSERT_TRUE(presser.pressed);
        EXPECT_GE(presser.size.width(), dialog_fit::titleWidth(title));
    }
}

TEST_F(DialogLookTest, PasswordAndAboutDialogsFitTheirTitlesAndContents)
{
    for (int language : {0, 1}) {
        SCOPED_TRACE(language);
        app().language->selLanguageMode(language);
        PasswordInputParams params;
        params.language = language;
        PasswordInputDlg password(nullptr, params);
        password.show();
        expectFitted(password);

        AboutDlg about(app(), nullptr);
        about.show();
        expectFitted(about);
    }
}

TEST_F(DialogLookTest, TheSelectedTabReadsClearlyAndAHoveredTabLooksDifferent)
{
    Trv470xDldDlg dlg(app(), nullptr);
    dlg.resize(900, 600);
    dlg.show();
    QTabWidget* tabs = dlg.face().tabWidget;
    QTabBar* bar = tabs->tabBar();
    tabs->setCurrentIndex(0);
    const int other = 1;
    ASSERT_TRUE(tabs->isTabVisible(other));
    QCoreApplication::processEvents();

    // The mouse over the selected tab, then over another one.
    hoverAt(bar, bar->tabRect(0).center());
    const QImage over_selected = bar->grab().toImage();
    const TabColours selected = tabColours(over_selected, bar->tabRect(0));
    EXPECT_GE(contrast(selected.text, selected.background), 4.5)
        << selected.text.name().toStdString() << " on " << selected.background.name().toStdString();

    hoverAt(bar, bar->tabRect(other).center());
    const QImage over_other = bar->grab().toImage();
    const TabColours hovered = tabColours(over_other, bar->tabRect(other));
    const TabColours still_selected = tabColours(over_other, bar->tabRect(0));
    EXPECT_GE(contrast(hovered.text, hovered.background), 4.5)
        << hovered.text.name().toStdString() << " on " << hovered.background.name().toStdString();
    EXPECT_GE(contrast(still_selected.text, still_selected.background), 4.5);
    EXPECT_GT(colourDistance(hovered.background, still_selected.background), 150)
        << hovered.background.name().toStdString() << " vs " << still_selected.background.name().toStdString();
}
