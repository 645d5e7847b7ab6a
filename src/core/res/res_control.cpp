/*
 * Turns a resource key into a file name, a relative path, an absolute path and finally a loaded
 * icon, pixmap or image. Each step builds on the one before, and an unknown key travels through
 * them as an empty value. The relative paths can use either separator, and getRealPath turns them
 * into '/' while adding the base folder. That folder is searched for again on each call, so
 * nothing is cached and the object holds no state.
 */
#include "res/res_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

struct ResEntry {
    const char* key;
    const char* file;
};

const ResEntry ICONS[] = {
    {"logo", "logo.ico"},
    {"sel", "sel.ico"},
    {"help", "help_file.ico"},
    {"chip", "chip.ico"},
    {"export", "export.ico"},
    {"language_mode", "language.ico"},
};

const ResEntry FILES[] = {
    {"cn_doc", "TRV470x 烧录工具用户指南.pdf"},
    {"en_doc", "trv470x download tool user's guide.pdf"},
    {"vexa_boot_app", "Vexa2.1_bootloader_app.bin"},
};

// Keys must match exactly, case included. Names are decoded as UTF-8 because the table holds
// non-ASCII file names.
template <std::size_t N>
std::optional<QString> lookUp(const ResEntry (&table)[N], const QString& key)
{
    for (const ResEntry& e : table) {
        if (key == QLatin1String(e.key))
            return QString::fromUtf8(e.file);
    }
    return std::nullopt;
}

QString folderPath(const char* parent, const char* child, bool flag)
{
    return QLatin1String(parent) + (flag ? QLatin1Char('/') : QLatin1Char('\\')) + QLatin1String(child);
}

} // namespace

QString ResControl::baseDir()
{
    const QString env = qEnvironmentVariable("TRV_BASE_DIR");
    if (!env.isEmpty())
        return QDir(env).absolutePath();
    // applicationDirPath() needs an application object, so the working folder stands in when there
    // is none.
    return baseDirFrom(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath());
}

QString ResControl::baseDirFrom(const QString& start)
{
    auto holdsResources = [](const QDir& dir) {
        return QFileInfo(dir.filePath(QStringLiteral("res/image"))).isDir();
    };
    QDir dir(start);
    // Only a start folder named "bin" tries the installed layout: /usr/bin leads to
    // /usr/bin/../share/ plus the data folder, and cleanPath removes the "..".
    if (dir.dirName() == QLatin1String("bin")) {
        const QDir installed(dir.filePath(QStringLiteral("../share/") + QLatin1String(INSTALLED_DATA_FOLDER)));
        if (holdsResources(installed))
            return QDir::cleanPath(installed.absolutePath());
    }
    for (;;) {
        if (holdsResources(dir))
            return dir.absolutePath();
        // cdUp() fails at the root, which ends the loop. By then dir has moved, so the fallback
        // below is built from start again.
        if (!dir.cdUp())
            break;
    }
    return QDir(start).absolutePath();
}

QString ResControl::getRealPath(const QString& path) const
{
    QString rest = path;
    // At most one prefix is dropped, and both separator styles are tested because the backslashes
    // are replaced only afterwards. "\res\image\logo.ico" becomes the base folder plus
    // "/res/image/logo.ico".
    if (rest.startsWith(QLatin1Char('\\')) || rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    else if (rest.startsWith(QLatin1String(".\\")) || rest.startsWith(QLatin1String("./")))
        rest.remove(0, 2);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return baseDir() + QLatin1Char('/') + rest;
}

QString ResControl::getResImagePath(bool flag) const
{
    return folderPath("res", "image", flag);
}

QString ResControl::getResFilePath(bool flag) const
{
    return folderPath("res", "file", flag);
}

std::optional<QString> ResControl::getResIconName(const QString& key) const
{
    return lookUp(ICONS, key);
}

std::optional<QString> ResControl::getResFileName(const QString& key) const
{
    return lookUp(FILES, key);
}

QString ResControl::getResIconPath(const QString& key, bool flag) const
{
    const std::optional<QString> name = getResIconName(key);
    if (!name)
        return QString();
    return getResImagePath(flag) + (flag ? QLatin1Char('/') : QLatin1Char('\\')) + *name;
}

QString ResControl::getResFile(const QString& key, bool flag) const
{
    const std::optional<QString> name = getResFileName(key);
    if (!name)
        return QString();
    return getResFilePath(flag) + (flag ? QLatin1Char('/') : QLatin1Char('\\')) + *name;
}

QString ResControl::getResFileRealPath(const QString& key) const
{
    const QString rel = getResFile(key, false);
    // The empty check must come first: getRealPath would turn an empty path into the base folder
    // itself.
    return rel.isEmpty() ? QString() : getRealPath(rel);
}

QString ResControl::getResIconRealPath(const QString& key) const
{
    const QString rel = getResIconPath(key, false);
    return rel.isEmpty() ? QString() : getRealPath(rel);
}

QIcon ResControl::getResIcon(const QString& key) const
{
    const QString path = getResIconRealPath(key);
    if (path.isEmpty())
        return QIcon();
    QIcon icon;
    icon.addFile(path, QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

QPixmap ResControl::getResIconPixmap(const QString& key) const
{
    const QString path = getResIconRealPath(key);
    // An empty path means an unknown key, so nothing is loaded from disk.
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

QImage ResControl::getResIconImage(const QString& key) const
{
    const QString path = getResIconRealPath(key);
    return path.isEmpty() ? QImage() : QImage(path);
}
