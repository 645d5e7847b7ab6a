// The serial store connection of one site: opened on the site's worker thread (Qt SQL's rule:
// a connection is used on the thread that made it), kept from burn to burn, and opened again only
// when the store named for a burn is another one, the connection no longer answers (a server
// restarted while it was idle) or it was dropped after a failure.
#pragma once

#include "ledger/serial_ledger.h"
#include "ledger/store_location.h"

#include <QString>

#include <functional>
#include <memory>

class StoreConnection {
public:
    // The notices already said for a store (by its identity), shared with the station's other
    // connections: a station says each of them once per store.
    using NotesOf = std::function<std::shared_ptr<SerialLedger::SharedNotes>(const QString& store_id)>;

    // How a connection is opened, when not by SerialLedger::open itself (a front end showing the
    // progress of a long first open).
    using Opener = std::function<bool(SerialLedger& ledger, const StoreLocation& where, QString* error)>;

    explicit StoreConnection(NotesOf notes)
        : m_notes(std::move(notes)), m_ledger(std::make_unique<SerialLedger>())
    {
    }

    // The ledger of the connection; another object after an ensure() that opened one.
    SerialLedger& ledger() { return *m_ledger; }
    // Opens `where` unless it is open already and answers, on a fresh ledger (what a ledger
    // noted of the store before stays with the old one). False with `error` when it cannot be
    // opened (the ledger then names `where`, so that a wait for the store reopens it).
    bool ensure(const StoreLocation& where, QString* error, const Opener& open = Opener());
    // The connection is closed; the next ensure() opens it afresh.
    void drop() { m_ledger->close(); }
    // How often a connection was opened.
    int opens() const { return m_opens; }

private:
    NotesOf m_notes;
    std::unique_ptr<SerialLedger> m_ledger;
    int m_opens = 0;
};

// Two names of one store (the time-out included: it is set when the connection opens).
bool sameStore(const StoreLocation& a, const StoreLocation& b);
