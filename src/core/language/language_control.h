// The interface texts of both languages: installs the built-in table, keeps the language mode
// and answers lookups by key. getStr may be called from any thread once the table is loaded;
// the mode is changed on the interface thread only.
// It also relabels the buttons of Qt's standard message boxes through an application-wide
// style sheet, set through the meta-object system so that this class needs no widget header.
#pragma once

#include "language/language_table.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

class QCoreApplication;

class LanguageControl {
public:
    static constexpr int LANGUAGE_CHINESE = 0;
    static constexpr int LANGUAGE_ENGLISH = 1;

    // One relabelling rule for a standard message-box button.
    struct MessageBoxButtonText {
        const char* qt_text; // Qt's own button text (with its mnemonic ampersand)
        const char* english;
        const char* chinese; // UTF-8
    };

    LanguageControl() = default;
    LanguageControl(const LanguageControl&) = delete;
    LanguageControl& operator=(const LanguageControl&) = delete;

    // Installs the built-in table after checking every entry; false (and no table) when an
    // entry lacks a key or one of its two texts.
    bool loadLanguage();
    // The same for a given table (used to check the validation).
    bool loadLanguage(const LanguageEntry* entries, std::size_t count);
    bool isLoaded() const;

    // Accepts only 0 (Chinese) and 1 (English).
    bool selLanguageMode(int mode);
    int languageMode() const { return mode_.load(); }

    // The text of `key` in the current language; "" when the key or the table is missing.
    QString getStr(const QString& key) const;
    QString getStr(const char* key) const { return getStr(QString::fromLatin1(key)); }

    // Relabels the standard message-box buttons for `mode` (English for 1, Chinese otherwise)
    // by replacing the application's style sheet. Nothing happens when app is null or the same
    // mode was applied last.
    void setMessageBoxLanguage(QCoreApplication* app, int mode);
    // The style sheet applied for `mode`.
    static QString messageBoxStyleSheet(int mode);
    // The relabelling rules, in sheet order.
    static const QVector<MessageBoxButtonText>& messageBoxButtonTexts();

    // The keys of the built-in table, in table order.
    static QStringList keys();

private:
    using Table = QHash<QString, std::array<QString, 2>>;

    std::shared_ptr<const Table> table() const;

    std::shared_ptr<const Table> table_; // accessed through std::atomic_load/atomic_store
    std::atomic<int> mode_{LANGUAGE_CHINESE};
    std::optional<int> applied_msg_box_mode_;
};
