// The desktop behind the interface: modal message boxes, file dialogs, opening a document with
// its default program and showing a file in the file manager. Every part of the GUI that would
// wait for the operator or reach outside the program goes through the installed Desktop, so a
// test installs one that answers instead and nothing blocks.
//
// The base class is the real desktop; a test derives from it and overrides what it answers.
// Interface thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

class Desktop {
public:
    Desktop() = default;
    virtual ~Desktop() = default;
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // A modal message box; true when the operator accepted.
    // mode 0: OK; 1: Yes/No; 2: OK/Cancel; other values behave as 0. The accepting button is
    // Yes in mode 1 and OK otherwise. icon: 0 none, 1 information, 2 warning, 3 critical,
    // 4 question. `txt` and `meg` (main and informative text) are set only when not empty.
    virtual bool messageBox(const QString& title, int mode, int icon, const QString& txt, const QString& meg,
                            QWidget* parent);

    // File dialogs with the filters of Function::getOpenFileName / getSaveFileName; the
    // empty text when cancelled.
    virtual QString openFileName(const QString& title, const QStringList& fmts, const QString& dir, QWidget* parent);
    virtual QString saveFileName(const QString& title, const QStringList& fmts, const QString& dir,
                                 const QString& name, QWidget* parent);

    // Opens `path` with the default program for its type (Function::openAndRun); true on success.
    virtual bool openDocument(const QString& path);
    // True when the desktop knows a program for the document at `path` (platform::hasDocumentOpener).
    virtual bool canOpenDocument(const QString& path);
    // Shows the file manager with `path` selected (Function::explorerViewFile).
    virtual void revealFile(const QString& path);

    // The installed desktop (the real one until a test installs another).
    static Desktop& current();
    // Installs `desktop` (nullptr puts the real one back) and returns the one it replaces.
    static std::unique_ptr<Desktop> install(std::unique_ptr<Desktop> desktop);
};
