/*
 * Turns the key and text table into a hash and answers lookups from it in the current language
 * mode. Loading builds a complete new table and swaps it in atomically, so concurrent readers see
 * either the old or the new one. The message-box style sheet comes from a separate rule list and
 * takes its mode as an argument, independent of the mode used for lookups.
 */
#include "language/language_control.h"

#include <QCoreApplication>
#include <QVariant>

bool LanguageControl::loadLanguage()
{
    return loadLanguage(languageTableEntries(), languageTableSize());
}

bool LanguageControl::loadLanguage(const LanguageEntry* entries, std::size_t count)
{
    if (!entries)
        return false;
    auto built = std::make_shared<Table>();
    built->reserve(static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const LanguageEntry& e = entries[i];
        // Leaving here drops only the table under construction; one installed earlier stays in
        // use.
        if (!e.key || !e.texts[0] || !e.texts[1])
            return false;
        // A repeated key keeps its last texts. Keys are decoded as Latin-1, the same way as in the
        // const char* form of getStr, so both sides match.
        built->insert(QString::fromLatin1(e.key),
                      {QString::fromUtf8(e.texts[0]), QString::fromUtf8(e.texts[1])});
    }
    std::atomic_store(&table_, std::shared_ptr<const Table>(std::move(built)));
    return true;
}

std::shared_ptr<const LanguageControl::Table> LanguageControl::table() const
{
    return std::atomic_load(&table_);
}

bool LanguageControl::isLoaded() const
{
    return table() != nullptr;
}

bool LanguageControl::selLanguageMode(int mode)
{
    // The mode is used directly as an index into the two texts of an entry, so any other value
    // would read past the array in getStr.
    if (mode != LANGUAGE_CHINESE && mode != LANGUAGE_ENGLISH)
        return false;
    mode_.store(mode);
    return true;
}

QString LanguageControl::getStr(const QString& key) const
{
    // The local shared pointer keeps this table alive through the lookup even if another one is
    // installed meanwhile.
    const std::shared_ptr<const Table> t = table();
    if (!t)
        return QString();
    const auto it = t->constFind(key);
    if (it == t->constEnd())
        return QString();
    return it.value()[static_cast<std::size_t>(mode_.load())];
}

const QVector<LanguageControl::MessageBoxButtonText>& LanguageControl::messageBoxButtonTexts()
{
    // The first field must equal the button's text exactly, ampersand included, because the style
    // sheet selects on it.
    static const QVector<MessageBoxButtonText> rules = {
        {"OK", "OK", u8"确定"},
        {"Open", "Open", u8"打开"},
        {"Save", "Save", u8"保存"},
        {"Cancel", "Cancel", u8"取消"},
        {"Close", "Close", u8"关闭"},
        {"Discard", "Discard", u8"不保存"},
        {"Don't Save", "Don't Save", u8"不保存"},
        {"Apply", "Apply", u8"应用"},
        {"Reset", "Reset", u8"重置"},
        {"Restore Defaults", "Restore Defaults", u8"恢复默认"},
        {"Help", "Help", u8"帮助"},
        {"Save All", "Save All", u8"保存全部"},
        {"&Yes", "Yes", u8"是(Y)"},
        {"Yes to &All", "Yes to All", u8"全部都是"},
        {"&No", "No", u8"否(N)"},
        {"N&o to All", "No to All", u8"全部都不"},
        {"Abort", "Abort", u8"终止"},
        {"Retry", "Retry", u8"重试"},
        {"Ignore", "Ignore", u8"忽略"},
    };
    return rules;
}

QString LanguageControl::messageBoxStyleSheet(int mode)
{
    const bool english = mode == LANGUAGE_ENGLISH;
    QString sheet;
    for (const MessageBoxButtonText& rule : messageBoxButtonTexts()) {
        const QString label = english ? QString::fromLatin1(rule.english)
                                      : QString::fromUtf8(rule.chinese);
        // For mode 1 the "&Yes" rule gives QMessageBox QPushButton[text="&Yes"] { qproperty-text:
        // "Yes"; }.
        sheet += QStringLiteral("QMessageBox QPushButton[text=\"%1\"] { qproperty-text: \"%2\"; }\n")
                     .arg(QString::fromLatin1(rule.qt_text), label);
    }
    return sheet;
}

void LanguageControl::setMessageBoxLanguage(QCoreApplication* app, int mode)
{
    if (!app)
        return;
    // The optional is empty at first, so the first call with an app applies its sheet whatever the
    // mode.
    if (applied_msg_box_mode_ && *applied_msg_box_mode_ == mode)
        return;
    applied_msg_box_mode_ = mode;
    // QApplication's styleSheet property; a plain core application just keeps the value.
    app->setProperty("styleSheet", messageBoxStyleSheet(mode));
}

// Reads the built-in table itself, so it works before loadLanguage and ignores any other table
// installed.
QStringList LanguageControl::keys()
{
    QStringList out;
    const LanguageEntry* entries = languageTableEntries();
    for (std::size_t i = 0; i < languageTableSize(); ++i)
        out.append(QString::fromLatin1(entries[i].key));
    return out;
}
