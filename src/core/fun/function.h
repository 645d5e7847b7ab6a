// Utilities of the tool (the window reaches them through its AppContext): paths, file dialogs, the shell, screens, archives,
// rich text and hex text. Everything here is stateless apart from the two style sheet texts,
// which are built on first request and kept for the process's lifetime.
// The file dialogs and getStyleIcon are defined in the GUI library (src/gui/fun), so the core
// includes no widget header.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class QScreen;
class QWidget;

// Result of checkGetHexDatas: `values` and `text` are meaningful as listed in the function.
struct HexDatas {
    bool ok = false;
    QString text;            // normalised text: digit groups separated by single blanks
    QVector<quint64> values; // one value per group
};

// Result of unzipAppFile: `exe_path` is valid only when `ok`.
struct UnzipResult {
    bool ok = false;
    QString exe_path;
};

class Function {
public:
    // Self modes (checkSelfMode).
    static constexpr int SELF_MODE_DEV = 0;    // not running as a built, deployed program
    static constexpr int SELF_MODE_FILE = 1;   // one self-contained executable
    static constexpr int SELF_MODE_FOLDER = 2; // an executable in its own program folder

    // The marker file that only a folder build ships, next to the executable or inside the
    // support subfolder. delSelf removes a program folder only while it holds this marker.
    static const QString FOLDER_BUILD_MARKER;
    static const QString SUPPORT_FOLDER;

    Function() = default;

    // ---- paths ----
    // The path under the tool's base folder (see ResControl::baseDir).
    QString getRealPath(const QString& path) const;
    // `path` relative to the current working folder, or `path` unchanged when that fails
    // (an empty path, or a path on another drive).
    QString getRelpath(const QString& path) const;
    // Absolute, normalised path (Qt's '/' separators) against the current working folder,
    // or `path` unchanged when it is empty.
    QString getAbspath(const QString& path) const;

    // ---- self mode ----
    // The mode of the running program, from QCoreApplication::applicationFilePath().
    // Windows: 0 unless the program path ends in ".exe" (any case); then 2 with the marker,
    // else 1. Linux and other POSIX systems: 2 with the marker; else 1 when the program runs
    // as an AppImage (the APPIMAGE variable names the single file); else 0 (a build tree).
    int checkSelfMode() const;
    // The rule itself, for a given program path; `windows_rule` picks the ".exe" rule,
    // `appimage` is the value of APPIMAGE for the POSIX rule.
    static int selfModeFor(const QString& program_path, bool windows_rule, const QString& appimage = QString());
    // The file (mode 1) or folder (mode 2) that delSelf would remove; empty in mode 0.
    QString selfDeletionTarget() const;

    // ---- file dialogs (defined in the GUI library) ----
    QString getOpenFileName(const QString& title, const QStringList& fmts = {}, const QString& f_dir = QString(),
                            QWidget* parent = nullptr) const;
    QString getSaveFileName(const QString& title, const QStringList& fmts = {}, const QString& f_dir = QString(),
                            const QString& name = QString(), QWidget* parent = nullptr) const;
    // The filter and start-path texts those dialogs use.
    static QString openFileFilter(const QStringList& fmts);
    static QString saveFileFilter(const QStringList& fmts);
    static QString saveStartPath(const QString& f_dir, const QString& name);

    // ---- shell ----
    // Runs cmd[0] with the arguments cmd[1..] (no shell) without a console window and waits.
    // True when it could be started.
    bool runSystemCmdNoViewShell(const QStringList& cmd) const;
    // Opens the file manager with `path` selected. Failures are ignored.
    void explorerViewFile(const QString& path) const;
    // Opens `path` (made absolute) with the default action for its type, a program is started.
    // With `jump` the process's working folder becomes the file's folder first.
    bool openAndRun(const QString& path, bool jump = false) const;

    // ---- screens (interface thread) ----
    QScreen* getCurrentScreen() const;
    std::optional<QRect> getCurrentScreenRect() const;
    int getCurrentScreenPercent() const;
    // 100, 125, 150, 175 or 200 for a logical DPI of 96, 120, 144, 168 or 192; else 100.
    static int screenPercentForDpi(qreal dpi);

    // ---- archives ----
    // Extracts every entry of `zip_file` below the target folder (the archive's folder when
    // `out_dir` is empty, else `out_dir` made absolute), overwriting files. Entry names are
    // confined to the target folder; symbolic-link entries are not created. `exe_path` is the
    // last program entry (".exe", and on POSIX also ".AppImage") at the top level or one
    // folder down. ok is false when the file is no archive, anything fails, or no program
    // entry was found.
    UnzipResult unzipAppFile(const QString& zip_file, const QString& out_dir = QString()) const;
    // An entry name with backslashes made '/', a leading drive letter, empty, "." and ".."
    // steps dropped. Empty when nothing is left.
    static QString confinedEntryName(const QString& entry);
    // A program file name (".AppImage" on POSIX, ".exe") at the top or one folder down.
    static bool isProgramName(const QString& name);

    // ---- self deletion ----
    // In mode 1 or 2 starts the hidden script that deletes the program file (mode 1) or the
    // program folder (mode 2, only while it holds FOLDER_BUILD_MARKER) once the tool has
    // closed. Returns whether the script was started; nothing happens in mode 0.
    bool delSelf() const;

    // ---- rich text ----
    QString getHtmlColorStr(const QString& txt, const QColor& color = QColor(0, 0, 0)) const;
    QString getHtmlStr(const QString& txt, const QColor& color = QColor(0, 0, 0), int size = 3, bool bold = false) const;

    // ---- styles ----
    // The style's standard icon number `idx` (defined in the GUI library); empty on failure.
    QIcon getStyleIcon(int idx) const;
    QString getMyScrollBarContent() const;
    QString getMyTabWidgetContent() const;

    // ---- misc ----
    // Waits `ms` milliseconds on the clock: 1 ms sleeps above 10 ms, spinning otherwise.
    void delayMs(int ms) const;
    // Reads typed hex digits into values of `n` bytes (n < 1 counts as 1) in `byteorder`
    // ("little" or "big"); a value wider than 8 bytes keeps its low 64 bits.
    HexDatas checkGetHexDatas(const QString& txt, int n, const QString& byteorder = QStringLiteral("little")) const;
};
