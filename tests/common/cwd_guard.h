// Runs a test body inside a folder as the working folder and restores the old one.
#pragma once

#include <QDir>
#include <QString>

class CwdGuard {
public:
    explicit CwdGuard(const QString& dir) : m_old(QDir::currentPath()) { QDir::setCurrent(dir); }
    ~CwdGuard() { QDir::setCurrent(m_old); }
    CwdGuard(const CwdGuard&) = delete;
    CwdGuard& operator=(const CwdGuard&) = delete;

private:
    QString m_old;
};
