// A desktop for tests: it answers message boxes and file dialogs at once and records what the
// program asked for, instead of showing anything or starting other programs.
#pragma once

#include "fun/desktop.h"

#include <QString>
#include <QStringList>

#include <memory>

struct RecordingDesktop : Desktop {
    struct Box {
        QString title;
        int mode;
        int icon;
        QString txt;
        QString meg;
    };
    QList<Box> boxes;
    bool box_answer = true;
    QStringList opened;
    QStringList revealed;
    bool open_result = true;
    bool can_open = true;
    QString open_file_answer;
    QString save_file_answer;
    QStringList file_dialog_dirs;

    bool messageBox(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                    QWidget*) override
    {
        boxes.append({title, mode, icon, txt, meg});
        return box_answer;
    }
    QString openFileName(const QString&, const QStringList&, const QString& dir, QWidget*) override
    {
        file_dialog_dirs << dir;
        return open_file_answer;
    }
    QString saveFileName(const QString&, const QStringList&, const QString& dir, const QString&, QWidget*) override
    {
        file_dialog_dirs << dir;
        return save_file_answer;
    }
    bool openDocument(const QString& path) override
    {
        opened << path;
        return open_result;
    }
    bool canOpenDocument(const QString&) override { return can_open; }
    void revealFile(const QString& path) override { revealed << path; }
};

// Installs a RecordingDesktop for the lifetime of the object and puts the previous one back.
class DesktopGuard {
public:
    DesktopGuard() : m_old(Desktop::install(std::make_unique<RecordingDesktop>())) {}
    ~DesktopGuard() { Desktop::install(std::move(m_old)); }
    RecordingDesktop& operator*() const { return static_cast<RecordingDesktop&>(Desktop::current()); }
    RecordingDesktop* operator->() const { return &**this; }

private:
    std::unique_ptr<Desktop> m_old;
};
