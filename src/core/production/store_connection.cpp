/*
 * Keeps one ledger open from call to call and replaces it only when it is closed, names another
 * store or no longer answers.
 */
#include "production/store_connection.h"

bool sameStore(const StoreLocation& a, const StoreLocation& b)
{
    return a.kind == b.kind && a.path == b.path && a.user == b.user && a.host == b.host && a.port == b.port &&
           a.database == b.database && a.timeout_ms == b.timeout_ms;
}

bool StoreConnection::ensure(const StoreLocation& where, QString* error, const Opener& open)
{
    if (m_ledger->isOpen() && sameStore(m_ledger->location(), where) && m_ledger->answers())
        return true;
    m_ledger = std::make_unique<SerialLedger>();
    if (m_notes)
        m_ledger->shareNotes(m_notes(QString()));
    ++m_opens;
    if (!(open ? open(*m_ledger, where, error) : m_ledger->open(where, error)))
        return false;
    // The store's identity is known only once it is open, so the notices shared under an empty id
    // before are looked up again.
    if (m_notes)
        m_ledger->shareNotes(m_notes(m_ledger->storeId()));
    return true;
}
