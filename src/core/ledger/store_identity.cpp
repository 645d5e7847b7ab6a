// The serial store's identity and the file behind an SQLite store: the UUID the store keeps, the
// check that the file at the store's path is still the one this ledger opened, and the access
// check made before an SQLite store is opened at all.
#include "ledger/serial_ledger.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

std::string fsName(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString modeText(unsigned mode)
{
    return QStringLiteral("%1").arg(mode, 4, 8, QLatin1Char('0'));
}

} // namespace

bool SerialLedger::checkFileAccess(QString* error)
{
    const QFileInfo info(m_location.path);
    const QString folder = info.absolutePath();
    const QString share = QStringLiteral("; to share a store between the users of a station, give its folder and "
                                         "files to a group they belong to, writable by it (see the README)");
    // Only what exists can be checked; a new store's folder is made by this user.
    if (QFileInfo::exists(folder) && !platform::userMayAccess(fsName(folder), true))
        return fail(error, QStringLiteral("this user may not write in its folder %1%2").arg(folder, share));
    // SQLite makes the -wal and -shm files beside the store when the first user opens it: a
    // user who may not write the store must not make them either, or every other user would
    // find files they may not write.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString path = m_location.path + suffix;
        if (QFileInfo::exists(path) && !platform::userMayAccess(fsName(path), true))
            return fail(error, QStringLiteral("this user may not read and write %1%2").arg(path, share));
    }
    return true;
}

bool SerialLedger::readStoreInfo(QString* error)
{
    QSqlQuery q(QSqlDatabase::database(m_conn, false));
    if (!q.exec(QStringLiteral("SELECT uuid FROM store_info")) || !q.next())
        return fail(error, QStringLiteral("cannot read the store's identity: %1").arg(q.lastError().text()));
    m_store_id = q.value(0).toString();
    q.finish();
    m_has_file_id = false;
    if (m_pg)
        return true;
    platform::FileIdentity id;
    if (!platform::fileIdentity(fsName(m_location.path), &id))
        return fail(error, QStringLiteral("the store file cannot be found after opening it"));
    m_file_device = id.device;
    m_file_inode = id.inode;
    m_has_file_id = true;
    return true;
}

bool SerialLedger::storeFileHeld(QString* error) const
{
    if (m_pg || !m_has_file_id)
        return true;
    platform::FileIdentity id;
    if (!platform::fileIdentity(fsName(m_location.path), &id))
        return fail(error, QStringLiteral("the store file was removed while this station had it open; the station "
                                          "stops (what it wrote since is in the removed file only)"));
    if (id.device != m_file_device || id.inode != m_file_inode)
        return fail(error, QStringLiteral("the store file was replaced by another file while this station had it "
                                          "open; the station stops"));
    return true;
}

QStringList SerialLedger::sharingNotices(const StoreLocation& location)
{
    QStringList out;
    if (location.kind != StoreLocation::Kind::Sqlite)
        return out;
    const QFileInfo info(location.path);
    const QString folder = info.absolutePath();
    platform::SharingModes dir, file;
    if (!platform::sharingModes(fsName(folder), &dir) || !dir.known)
        return out;
    const bool has_file = platform::sharingModes(fsName(location.path), &file) && file.known;
    // A folder that its group may not write lets only its owner make the -wal and -shm files:
    // the store is then a single user's, which is what the default store in a home folder is.
    if (!dir.group_writable) {
        if (has_file && file.group_writable)
            out << QStringLiteral("The serial store %1 is writable by its group, but its folder %2 (mode %3) is not: "
                                  "another user of this station cannot make the store's -wal and -shm files and "
                                  "will be refused. Make the folder writable by the group, with setgid (chmod 2770)")
                       .arg(location.path, folder, modeText(dir.mode));
        return out;
    }
    if (!dir.setgid)
        out << QStringLiteral("The folder %1 of the serial store (mode %2) is writable by its group but has no setgid "
                              "bit: the store's -wal and -shm files take the group of whoever made them, which can "
                              "lock the other users out. Set it with chmod g+s")
                   .arg(folder, modeText(dir.mode));
    if (has_file && !file.group_writable)
        out << QStringLiteral("The serial store %1 (mode %2) is in a folder shared by its group but is writable by its "
                              "owner only: the other users of this station will be refused. Make it writable by the "
                              "group (chmod 660)")
                   .arg(location.path, modeText(file.mode));
    return out;
}
