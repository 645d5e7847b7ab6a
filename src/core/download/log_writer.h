// The kinds of line a programmer worker writes, built from the string table and handed to a
// DldLog: numbered step titles, result lines ("Success!" / "Failure!" with the elapsed time),
// parameter lines and plain lines. Without a log, or while the gate is closed, lines are dropped.
#pragma once

#include "download/dld_log.h"

#include <QString>
#include <QStringList>

#include <atomic>

class LanguageControl;

class LogWriter {
public:
    explicit LogWriter(const LanguageControl& language);

    void setLog(DldLog* log) { m_log = log; }
    DldLog* log() const { return m_log; }
    const LanguageControl& language() const { return m_language; }
    // Lines are written only while *gate is true (no gate: always).
    void setGate(const std::atomic<bool>* gate) { m_gate = gate; }

    // The text of a string-table key in the current language.
    QString str(const char* key) const;

    // A numbered line ("n." head); black, size 4 and bold in the window when `color` is empty.
    void numbered(const QString& text, const QString& color = dld_color::BLACK, bool clear = false,
                  bool tail = false);
    // A numbered step title from the string table.
    void title(const char* key, bool clear = false);
    // The result line: "Success!" or "Failure!" after the parameter head, with the elapsed time.
    void result(bool ok);
    // One text after the parameter head.
    void param(const QString& text, const QString& color, bool tail = false);
    // Several texts after the parameter head.
    void paramList(const QStringList& texts, const QStringList& colors);
    // Several texts without head (the rows of a hex dump).
    void plainList(const QStringList& texts, const QStringList& colors);

private:
    bool open() const;

    const LanguageControl& m_language;
    DldLog* m_log = nullptr;
    const std::atomic<bool>* m_gate = nullptr;
};
