// Maps resource keys to the icons and files shipped with the tool under res/image and res/file
// of the tool's base folder.
//
// The base folder is found this way:
//  1. the environment variable TRV_BASE_DIR, when it is set and not empty;
//  2. for an executable installed in PREFIX/bin (the Debian package: /usr/bin), the folder
//     PREFIX/share/trv470x-download-tool when it holds a "res/image" folder;
//  3. otherwise the folder of the running executable (the current working folder when no
//     application object exists), then each of its parents in turn, up to the first one that
//     holds a "res/image" folder. This finds the deployed layout (res beside the executable)
//     as well as the build tree, whose build folder holds a complete res/ (build*/src/app,
//     build*/src/cli and build*/tests lie below it);
//  4. when none holds it, the executable's folder itself.
#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <optional>

class ResControl {
public:
    ResControl() = default;

    // Name of the base folder under PREFIX/share of an installed tool.
    static constexpr const char* INSTALLED_DATA_FOLDER = "trv470x-download-tool";

    // The tool's base folder, as described above (Qt's '/' separators).
    static QString baseDir();
    // Steps 2 to 4 above for an executable in the folder `start`.
    static QString baseDirFrom(const QString& start);

    // `path` under the base folder: a leading separator ("\" or "/") or a leading ".\"/"./"
    // is dropped, the rest is appended after one separator; backslashes become '/'.
    QString getRealPath(const QString& path) const;

    // true: forward slashes; false: backslashes.
    QString getResImagePath(bool flag = true) const;
    QString getResFilePath(bool flag = true) const;

    // File name of the key; nullopt for a key not in the table.
    std::optional<QString> getResIconName(const QString& key) const;
    std::optional<QString> getResFileName(const QString& key) const;

    // folder + separator + file name, relative to the base folder; empty for an unknown key.
    QString getResIconPath(const QString& key, bool flag = true) const;
    QString getResFile(const QString& key, bool flag = true) const;
    // Absolute path of the file resource; empty for an unknown key.
    QString getResFileRealPath(const QString& key) const;

    // The icon (normal mode, off state); a null icon / pixmap / image for an unknown key.
    QIcon getResIcon(const QString& key) const;
    QPixmap getResIconPixmap(const QString& key) const;
    QImage getResIconImage(const QString& key) const;

private:
    QString getResIconRealPath(const QString& key) const;
};
