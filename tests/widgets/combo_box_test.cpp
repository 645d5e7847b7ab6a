// The filtering combo boxes: filtering and the Enter rule, the completer's choice, the list
// opening wide enough, taking a form box's place in grid and box layouts, the font choice.
#include "widgets/extended_combo_box.h"
#include "widgets/my_qcombo_box.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Reads the rows that the filter model lets through at this moment, in their order, rather than
// all items of the box.
QStringList listed(const ExtendedComboBox& box)
{
    QStringList rows;
    QSortFilterProxyModel* proxy = box.filterModel();
    for (int r = 0; r < proxy->rowCount(); ++r)
        rows << proxy->data(proxy->index(r, 0)).toString();
    return rows;
}

// Clears first, so that the keys do not add to the text of an earlier step. An empty text sends no
// key at all and only clears.
void type(ExtendedComboBox& box, const QString& text)
{
    box.lineEdit()->clear();
    QTest::keyClicks(box.lineEdit(), text);
}

} // namespace

TEST(ExtendedComboBox, TypingFiltersAndEnterChoosesTheBestMatch)
{
    ExtendedComboBox box;
    box.addItems({"0x1", "0x10", "0x11", "abc"});
    struct Step {
        const char* typed;       // nullptr: press Enter
        QStringList listed;      // what the completer lists after typing
        QString current;         // current item after Enter
    };
    // The steps build on each other, as one box runs through them all. "1" is found anywhere in an
    // item and lists three; after "X" lists the same three, Enter takes the first, 0x1. After "11"
    // and a cleared text the full list is back, yet Enter still takes 0x11.
    const Step steps[] = {
        {"1", {"0x1", "0x10", "0x11"}, ""},
        {"10", {"0x10"}, ""},
        {nullptr, {}, "0x10"},
        {"X", {"0x1", "0x10", "0x11"}, ""},  // either case
        {nullptr, {}, "0x1"},
        {"11", {"0x11"}, ""},
        {"", {"0x1", "0x10", "0x11", "abc"}, ""},  // cleared: the last matches stay
        {nullptr, {}, "0x11"},
        {"zz", {}, ""},  // nothing matches: Enter keeps the current item
        {nullptr, {}, "0x11"},
    };
    for (const Step& s : steps) {
        if (s.typed) {
            SCOPED_TRACE(s.typed);
            type(box, QString::fromLatin1(s.typed));
            EXPECT_EQ(listed(box), s.listed);
        } else {
            QTest::keyClick(&box, Qt::Key_Return);
            EXPECT_EQ(box.currentText(), s.current);
            EXPECT_EQ(box.count(), 4);  // Enter never adds the typed text as an item
        }
    }
}

TEST(ExtendedComboBox, CompleterChoiceActsAsAChoiceFromTheList)
{
    ExtendedComboBox box;
    box.addItems({"0", "5", "12", "20"});
    QSignalSpy by_index(&box, QOverload<int>::of(&QComboBox::activated));
    QSignalSpy by_text(&box, &QComboBox::textActivated);
    // Emitting the completer's signal stands in for picking a row in its popup. Code connected to
    // the box must see one activation by index and one by text, as if the item came from the
    // normal list.
    emit box.completer()->activated(QStringLiteral("12"));
    EXPECT_EQ(box.currentIndex(), 2);
    ASSERT_EQ(by_index.count(), 1);
    EXPECT_EQ(by_index.at(0).at(0).toInt(), 2);
    ASSERT_EQ(by_text.count(), 1);
    EXPECT_EQ(by_text.at(0).at(0).toString(), QStringLiteral("12"));

    // An empty text and one that matches no item must leave the current item alone and send no
    // further activation.
    emit box.completer()->activated(QString());
    emit box.completer()->activated(QStringLiteral("99"));
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(by_index.count(), 1);
}

TEST(ExtendedComboBox, FreeBoxDefaults)
{
    ExtendedComboBox box(nullptr, 14);
    EXPECT_TRUE(box.isEditable());
    EXPECT_EQ(box.focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(box.font().family(), QStringLiteral("Times New Roman"));
    EXPECT_EQ(box.font().pixelSize(), 14);
    EXPECT_EQ(box.lineEdit()->font().pixelSize(), 14);
    EXPECT_EQ(box.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    // The completer shows whatever its model holds without matching again, since the filter model
    // has already done the selecting.
    EXPECT_EQ(box.completer()->completionMode(), QCompleter::UnfilteredPopupCompletion);
    EXPECT_EQ(box.completer()->caseSensitivity(), Qt::CaseInsensitive);
}

TEST(FilteringComboBoxes, ListOpensWideEnoughAndTheBoxReturnsToItsLayout)
{
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* narrow = new MyQComboBox(&window);
    auto* wide = new MyQComboBox(&window);
    layout->addWidget(narrow);
    layout->addWidget(wide);
    narrow->addItems({"short", "Download the program to VEXA after downloading the program to the chip"});
    wide->addItems({"a", "b"});
    // The width is shared by two boxes, which leaves the first little room for its long text,
    // while the short texts of the second need hardly any.
    window.resize(300, 40);
    window.show();
    // Lets the layout give the boxes their real widths before they are measured.
    QApplication::processEvents();

    for (MyQComboBox* box : {narrow, wide}) {
        SCOPED_TRACE(box == narrow ? "narrow" : "wide");
        const int fit = box->calcDropDownFitWidth();
        const int before = box->width();
        QSignalSpy clicked(box, &MyQComboBox::clicked);
        box->showPopup();
        EXPECT_EQ(clicked.count(), 1);
        // The view sits inside a popup window of its own, and it is that window's width the user
        // sees.
        const int list_width = box->view()->window()->width();
        if (before < fit)
            EXPECT_GE(list_width, fit);
        else
            EXPECT_GE(list_width, before);
        // A width limit left over from opening the list would keep the layout from resizing the
        // box later. 0 and QWIDGETSIZE_MAX are Qt's values for no limit.
        EXPECT_EQ(box->minimumWidth(), 0);
        EXPECT_EQ(box->maximumWidth(), QWIDGETSIZE_MAX);
        box->hidePopup();
        QApplication::processEvents();
        EXPECT_EQ(box->width(), before);
    }

    // The fitted width: the widest text with two blanks, plus 20 pixels; 0 when empty.
    const QFontMetrics m(narrow->measureFont());
    EXPECT_EQ(narrow->calcDropDownFitWidth(),
              m.horizontalAdvance(narrow->itemText(1) + QStringLiteral("  ")) + 20);
    MyQComboBox empty;
    EXPECT_EQ(empty.calcDropDownFitWidth(), 0);
    EXPECT_EQ(empty.measureFont().pixelSize(), 12);
}

TEST(FilteringComboBoxes, ReplacingAFormBoxInAGrid)
{
    QWidget form;
    auto* grid = new QGridLayout(&form);
    grid->addWidget(new QWidget(&form), 0, 0);
    auto* old = new QComboBox(&form);
    old->setObjectName(QStringLiteral("projectIdComboBox"));
    old->setMinimumContentsLength(7);
    old->setMaximumSize(400, 30);
    old->setMinimumSize(50, 20);
    old->setStyleSheet(QStringLiteral("color: blue;"));
    old->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    old->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Maximum);
    // The box spans two columns in a grid with empty cells, so the replacement has to go by row,
    // column and span rather than by the order of the items.
    grid->addWidget(old, 2, 1, 1, 2);  // cells (0,1), (1,*) stay empty
    // Turns null when the old box is deleted, which lets the test check that without touching a
    // dead object.
    QPointer<QComboBox> gone = old;

    auto* box = new ExtendedComboBox(&form, 12, old, grid);
    EXPECT_EQ(grid->itemAtPosition(2, 1)->widget(), box);
    int row = 0, col = 0, rows = 0, cols = 0;
    grid->getItemPosition(grid->indexOf(box), &row, &col, &rows, &cols);
    EXPECT_EQ(cols, 2);
    EXPECT_EQ(grid->indexOf(old), -1);
    // The old box has left the form but is still alive here, so this check must come before the
    // deferred deletion runs.
    EXPECT_EQ(old->parent(), nullptr);
    EXPECT_EQ(box->objectName(), QStringLiteral("projectIdComboBox"));
    // The form's lookup by name must find only the new box, which works because the old one with
    // the same name is no longer a child.
    EXPECT_EQ(form.findChild<QComboBox*>(QStringLiteral("projectIdComboBox")), box);
    EXPECT_EQ(box->minimumContentsLength(), 7);
    EXPECT_EQ(box->maximumSize(), QSize(400, 30));
    EXPECT_EQ(box->minimumSize(), QSize(50, 20));
    EXPECT_EQ(box->styleSheet(), QStringLiteral("color: blue;"));
    EXPECT_EQ(box->sizeAdjustPolicy(), QComboBox::AdjustToContents);
    EXPECT_EQ(box->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // No event loop runs in the test, so the pending deletion is carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
}

TEST(FilteringComboBoxes, ReplacingAFormBoxInARow)
{
    QWidget form;
    auto* row = new QHBoxLayout(&form);
    auto* left = new QWidget(&form);
    auto* old = new QComboBox(&form);
    auto* right = new QWidget(&form);
    row->addWidget(left);
    // The stretch factor belongs to the place in the layout and not to the box, so it has to be
    // carried over to the new one.
    row->addWidget(old, 3);
    row->addWidget(right);
    auto* box = new MyQComboBox(&form, old, row);
    EXPECT_EQ(row->indexOf(box), 1);
    EXPECT_EQ(row->stretch(1), 3);
    EXPECT_EQ(row->indexOf(right), 2);
    EXPECT_EQ(row->count(), 3);
    EXPECT_EQ(old->parent(), nullptr);

    // Without a layout nothing is replaced.
    auto* other = new QComboBox(&form);
    // Declared after the form, so it is destroyed first and takes itself off the form's children;
    // the form will not delete this stack object.
    MyQComboBox free_box(&form, other, nullptr);
    EXPECT_EQ(other->parent(), &form);
}

TEST(FilteringComboBoxes, FontMeasuresLikeTheReplacedBox)
{
    // 10 pt is taller than 10 px at the 96 dpi of the test screen, so the box takes 12 px.
    struct Case {
        int points;
        int pixels;
    };
    // At 96 dpi, 10, 12 and 16 pt are about 13.3, 16 and 21.3 px. The expected sizes lie a little
    // below, so converting points straight to pixels would fail here.
    for (const Case c : {Case{10, 12}, Case{12, 15}, Case{16, 20}}) {
        SCOPED_TRACE(c.points);
        QWidget form;
        auto* row = new QHBoxLayout(&form);
        auto* old = new QComboBox(&form);
        old->setFont(QFont(QStringLiteral("Times New Roman"), c.points));
        row->addWidget(old);
        auto* box = new MyQComboBox(&form, old, row);
        EXPECT_EQ(box->font().pixelSize(), c.pixels);
        EXPECT_EQ(box->font().family(), QStringLiteral("Times New Roman"));
        // The list width is worked out with measureFont, so it must be the font the box really
        // draws with.
        EXPECT_EQ(box->measureFont(), box->font());
    }
}
