/*
 * Helpers for the desktop side of the tool: paths, how the program is packaged, file dialogs,
 * screens, rich text, styles and hex input. Relative paths are resolved against the process's
 * current folder, which openAndRun can change for all later calls. The packaging mode, worked out
 * from the program path, a marker file and, outside Windows, the APPIMAGE variable, decides what a
 * self deletion removes. Work for the operating system is passed to the platform functions as
 * UTF-8 strings. The screen queries start from the screen under the mouse pointer.
 */
#include "fun/function.h"

#include "platform/platform.h"
#include "res/res_control.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

const QString Function::FOLDER_BUILD_MARKER = QStringLiteral("trv470x-folder-build.marker");
const QString Function::SUPPORT_FOLDER = QStringLiteral("support");

namespace {

// Tests ASCII ranges because QChar::isDigit also accepts digits of other scripts, for which
// hexValue would give wrong numbers.
bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Needs a character that passed isHexDigit; there is no error value. Both 'b' and 'B' give 11.
int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return u - 'A' + 10;
}

// The marker may lie beside the program or in its support folder. delSelf lists the same two
// places, so change both together.
bool hasFolderMarker(const QString& folder)
{
    const QDir dir(folder);
    return QFileInfo::exists(dir.filePath(Function::FOLDER_BUILD_MARKER))
        || QFileInfo::exists(dir.filePath(Function::SUPPORT_FOLDER + QLatin1Char('/') + Function::FOLDER_BUILD_MARKER));
}

#ifdef Q_OS_WIN
// A drive letter at the start of a Windows path ("C:...").
std::optional<QChar> driveLetter(const QString& path)
{
    // isLetter accepts letters of other alphabets, hence the bound of 128. Upper case makes "c:"
    // and "C:" the same drive.
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() && path.at(0).unicode() < 128)
        return path.at(0).toUpper();
    return std::nullopt;
}
#endif

std::string toLocalPath(const QString& path)
{
    return QDir::toNativeSeparators(path).toUtf8().toStdString();
}

} // namespace

// ---- paths -------------------------------------------------------------------------------

QString Function::getRealPath(const QString& path) const
{
    return ResControl().getRealPath(path);
}

// Resolves "." and ".." in the text without following links, and the path need not exist. An empty
// path stays empty instead of turning into the current folder.
QString Function::getAbspath(const QString& path) const
{
    if (path.isEmpty())
        return path;
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString Function::getRelpath(const QString& path) const
{
    if (path.isEmpty())
        return path;
#ifdef Q_OS_WIN
    // No relative path leads from one drive to another, so a path on a different drive comes back
    // unchanged. One without a drive letter goes on to the calculation below.
    const std::optional<QChar> drive = driveLetter(path);
    if (drive && drive != driveLetter(QDir::currentPath()))
        return path;
#endif
    const QString rel = QDir::current().relativeFilePath(getAbspath(path));
    return rel.isEmpty() ? QStringLiteral(".") : rel;
}

// ---- self mode ---------------------------------------------------------------------------

int Function::selfModeFor(const QString& program_path, bool windows_rule, const QString& appimage)
{
    // Takes the platform rule and the APPIMAGE value as arguments, so either rule can be evaluated
    // on any system; just the marker is looked up on disk. Under the Windows rule a program
    // without the .exe ending is a development run even beside a marker. Under the other rule the
    // marker outranks APPIMAGE.
    if (program_path.isEmpty())
        return SELF_MODE_DEV;
    const bool marker = hasFolderMarker(QFileInfo(program_path).absolutePath());
    if (windows_rule) {
        if (!program_path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
            return SELF_MODE_DEV;
        return marker ? SELF_MODE_FOLDER : SELF_MODE_FILE;
    }
    if (marker)
        return SELF_MODE_FOLDER;
    return appimage.isEmpty() ? SELF_MODE_DEV : SELF_MODE_FILE;
}

int Function::checkSelfMode() const
{
    // Without an application object, applicationFilePath cannot tell where the program lies.
    if (!QCoreApplication::instance())
        return SELF_MODE_DEV;
#ifdef Q_OS_WIN
    return selfModeFor(QCoreApplication::applicationFilePath(), true);
#else
    return selfModeFor(QCoreApplication::applicationFilePath(), false, qEnvironmentVariable("APPIMAGE"));
#endif
}

QString Function::selfDeletionTarget() const
{
    const int mode = checkSelfMode();
    if (mode == SELF_MODE_DEV)
        return QString();
    const QString program = QCoreApplication::applicationFilePath();
    // A folder build is removed as a whole: the target is the folder that holds the program, with
    // everything in it.
    if (mode == SELF_MODE_FOLDER)
        return QFileInfo(program).absolutePath();
#ifndef Q_OS_WIN
    // An AppImage runs its program from a temporary mount, so the program's own path is not the
    // file to delete; APPIMAGE names the real one.
    const QString appimage = qEnvironmentVariable("APPIMAGE");
    if (!appimage.isEmpty())
        return QFileInfo(appimage).absoluteFilePath();
#endif
    return QFileInfo(program).absoluteFilePath();
}

bool Function::delSelf() const
{
    const int mode = checkSelfMode();
    const QString target = selfDeletionTarget();
    // A development run is refused here, before the platform code is asked to delete anything.
    if (mode == SELF_MODE_DEV || target.isEmpty())
        return false;
    const std::vector<std::string> markers{
        FOLDER_BUILD_MARKER.toStdString(),
        (SUPPORT_FOLDER + QLatin1Char('/') + FOLDER_BUILD_MARKER).toStdString(),
    };
    return platform::startSelfDeletion(toLocalPath(target), mode == SELF_MODE_FOLDER, markers);
}

// ---- file dialog texts -------------------------------------------------------------------

QString Function::openFileFilter(const QStringList& fmts)
{
    // Puts the patterns into one entry, so they are shown together: "*.bin" and "*.hex" give "File
    // (*.bin *.hex)".
    if (fmts.isEmpty())
        return QStringLiteral("File (*.*)");
    return QStringLiteral("File (") + fmts.join(QLatin1Char(' ')) + QLatin1Char(')');
}

// Gives each pattern its own entry, so that the user picks one type: "*.bin" and "*.hex" give
// "File (*.bin);;File (*.hex)". Qt splits entries at ";;".
QString Function::saveFileFilter(const QStringList& fmts)
{
    if (fmts.isEmpty())
        return QStringLiteral("File (*.*)");
    QStringList filters;
    for (const QString& f : fmts)
        filters << QStringLiteral("File (") + f + QLatin1Char(')');
    return filters.join(QStringLiteral(";;"));
}

QString Function::saveStartPath(const QString& f_dir, const QString& name)
{
    if (f_dir.isEmpty())
        return name;
    // An absolute name comes back unchanged, without f_dir.
    return QDir(f_dir).filePath(name);
}

// ---- shell -------------------------------------------------------------------------------

bool Function::runSystemCmdNoViewShell(const QStringList& cmd) const
{
    // Each list element stays one argument, so a space inside it does not split it.
    std::vector<std::string> argv;
    for (const QString& a : cmd)
        argv.push_back(a.toUtf8().toStdString());
    return platform::runProcessNoWindow(argv);
}

void Function::explorerViewFile(const QString& path) const
{
    if (path.isEmpty())
        return;
    platform::showInFileManager(toLocalPath(path));
}

bool Function::openAndRun(const QString& path, bool jump) const
{
    if (path.isEmpty())
        return false;
    // Made absolute before the current folder changes; afterwards a relative path would point
    // elsewhere. With jump the new folder stays set for the whole process, even when opening
    // fails, and nothing is opened when the folder cannot be entered.
    const QString abs = getAbspath(path);
    if (jump && !QDir::setCurrent(QFileInfo(abs).absolutePath()))
        return false;
    return platform::shellOpen(toLocalPath(abs));
}

// ---- screens -----------------------------------------------------------------------------

QScreen* Function::getCurrentScreen() const
{
    // Cursor and screens need a QGuiApplication; a console run has at most a QCoreApplication and
    // gets null. Null also results when no screen contains the pointer, so callers must test for
    // it.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    const QPoint pos = QCursor::pos();
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen && screen->geometry().contains(pos))
            return screen;
    }
    return nullptr;
}

std::optional<QRect> Function::getCurrentScreenRect() const
{
    QScreen* screen = getCurrentScreen();
    if (!screen)
        return std::nullopt;
    return screen->geometry();
}

// Percentages relative to 96 dpi: 144 / 96 gives 150. The value is rounded first, so 143.6 counts
// as 144. Whatever is not listed, such as 96 or 110, gives 100.
int Function::screenPercentForDpi(qreal dpi)
{
    switch (qRound(dpi)) {
    case 120: return 125;
    case 144: return 150;
    case 168: return 175;
    case 192: return 200;
    default: return 100;
    }
}

int Function::getCurrentScreenPercent() const
{
    QScreen* screen = getCurrentScreen();
    return screen ? screenPercentForDpi(screen->logicalDotsPerInch()) : 100;
}

// ---- rich text ---------------------------------------------------------------------------

QString Function::getHtmlColorStr(const QString& txt, const QColor& color) const
{
    if (txt.isEmpty())
        return txt;
    // HexRgb leaves out the alpha part, so a half-transparent red still becomes #ff0000.
    return QStringLiteral("<font color=") + color.name(QColor::HexRgb) + QLatin1Char('>') + txt + QStringLiteral("</font>");
}

// size goes into the size attribute of the font tag, which is an HTML size step and not a number
// of points or pixels.
QString Function::getHtmlStr(const QString& txt, const QColor& color, int size, bool bold) const
{
    if (txt.isEmpty())
        return txt;
    const QString s = QStringLiteral("<font color=") + color.name(QColor::HexRgb) + QStringLiteral(" size=")
        + QString::number(size) + QLatin1Char('>') + txt + QStringLiteral("</font>");
    return bold ? QStringLiteral("<b>") + s + QStringLiteral("</b>") : s;
}

// ---- styles ------------------------------------------------------------------------------

QString Function::getMyScrollBarContent() const
{
    // Built once and then shared by later calls. The zero sizes for add-line and sub-line hide the
    // arrow buttons at the ends of the bar.
    static const QString sheet = QStringLiteral(
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 0px; padding: 0px; }\n"
        "QScrollBar:horizontal { height: 10px; background: transparent; margin: 0px; padding: 0px; }\n"
        "QScrollBar:vertical:hover, QScrollBar:horizontal:hover { background: rgba(0, 191, 255, 30); border-radius: 5px; }\n"
        "QScrollBar::handle:vertical, QScrollBar::handle:horizontal { background: rgba(0, 191, 255, 100); border-radius: 5px; border: none; }\n"
        "QScrollBar::handle:vertical:hover, QScrollBar::handle:horizontal:hover { background: rgba(0, 191, 255, 100); }\n"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical, QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { width: 0px; height: 0px; background: transparent; }\n"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical, QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0px; height: 0px; background: transparent; }\n");
    return sheet;
}

QString Function::getMyTabWidgetContent() const
{
    static const QString sheet = QStringLiteral(
        "QTabBar::tab { border-top-left-radius: 4px; border-top-right-radius: 4px; padding: 4px 16px 4px 16px; }\n"
        "QTabBar::tab:!selected { background: white; color: black; }\n"
        "QTabBar::tab:!selected:hover { background: rgb(215, 235, 250); color: black; }\n"
        "QTabBar::tab:selected { background: rgb(0, 90, 170); color: white; }\n"
        "QTabWidget::pane { border: none; }\n");
    return sheet;
}

// ---- misc --------------------------------------------------------------------------------

void Function::delayMs(int ms) const
{
    if (ms <= 0)
        return;
    using Clock = std::chrono::steady_clock;
    // The steady clock keeps the wait right when the system time is changed meanwhile.
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    // Up to 10 ms the loop spins, because a 1 ms sleep may last noticeably longer than asked.
    // Longer waits sleep between looks at the clock. Either way the calling thread is blocked and
    // handles no events.
    const bool sleep = ms > 10;
    while (Clock::now() < end) {
        if (sleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Normalises the text into groups separated by single spaces, then turns each group into a number.
// With n = 2, "01020304" becomes "0102 0304", giving 0x0102 and 0x0304 for "big" and 0x0201 and
// 0x0403 for any other byteorder. A character that is neither hex digit nor space clears ok but
// acts as a separator, so the remaining digits are still converted.
HexDatas Function::checkGetHexDatas(const QString& txt, int n, const QString& byteorder) const
{
    const int width = n < 1 ? 1 : n;
    const long long group_digits = 2LL * width;
    const bool big = byteorder == QLatin1String("big");

    HexDatas result;
    result.ok = true;
    QString text;
    long long counter = 0;
    for (const QChar c : txt.trimmed()) {
        if (isHexDigit(c)) {
            // counter counts digits and not spaces. The look at the last character avoids a double
            // space where the input already had a separator.
            if (counter > 0 && counter % group_digits == 0 && !text.endsWith(QLatin1Char(' ')))
                text += QLatin1Char(' ');
            text += c;
            ++counter;
        } else {
            if (c != QLatin1Char(' '))
                result.ok = false;
            if (!text.isEmpty() && !text.endsWith(QLatin1Char(' ')))
                text += QLatin1Char(' ');
        }
    }
    // Reached for empty input and for input without a single hex digit; both are reported as not
    // ok.
    if (text.isEmpty())
        return HexDatas{false, QString(), {}};

    // Each group is a copy, so the padding below changes the value but not the text returned.
    for (QString group : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Two digits make a byte, so an odd group gets one zero: "123" becomes "1203" for big and
        // "0123" otherwise. A lone "5" becomes "05" both ways.
        if (group.size() % 2 != 0) {
            if (big)
                group.insert(group.size() - 1, QLatin1Char('0'));
            else
                group.prepend(QLatin1Char('0'));
        }
        quint64 value = 0;
        const int bytes = group.size() / 2;
        // A value has room for 8 bytes. In a longer group, big shifts the leading bytes out and
        // keeps the last 8, while the other order keeps the first 8; its i < 8 test also prevents
        // a shift by 64 or more, which is undefined.
        for (int i = 0; i < bytes; ++i) {
            const quint64 byte = static_cast<quint64>(hexValue(group.at(2 * i)) * 16 + hexValue(group.at(2 * i + 1)));
            if (big)
                value = (value << 8) | byte;
            else if (i < 8)
                value |= byte << (8 * i);
        }
        result.values.push_back(value);
    }
    result.text = text;
    return result;
}
