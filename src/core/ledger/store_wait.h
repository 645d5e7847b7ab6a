// Riding out a serial store that went away (a PostgreSQL server restarted, a network cut): after
// a store operation failed, the ledger is reopened once a second until the store answers again,
// the time allowed is up or the stop flag is raised. The production loop waits so between two
// chips, with the chip in progress settled first, and burns nothing meanwhile. Waiting is
// switched off (0 s) unless asked for: `download --store-wait SECONDS`, or `store_wait=SECONDS`
// in the section [production] of the tool settings file (ToolConfig::store_wait_s).
#pragma once

#include "ledger/serial_ledger.h"
#include "settings/tool_config.h"

#include <QString>

#include <atomic>
#include <functional>

// What a wait for the store looks like to the operator, as it goes.
struct StoreWaitTick {
    enum class State { Waiting, Back, GaveUp };
    State state = State::Waiting;
    int seconds = 0;       // the time allowed in all
    int seconds_left = 0;  // while waiting
    int waited_s = 0;      // when back or given up
    QString error;         // the store's failure that started the wait
};

class LanguageControl;

// The tick in words, in the language of `lang`: "The serial store does not answer (...); waiting
// for it, 25 s left. Nothing is burned meanwhile.", "... answers again after 5 s ...".
QString storeWaitText(const StoreWaitTick& tick, const LanguageControl& lang);

class StoreWait {
public:
    // The longest wait the setting accepts: a day.
    static constexpr int MAX_SECONDS = ToolConfig::STORE_WAIT_MAX_S;

    // `seconds` 0: no waiting at all (the failure ends the run, as without this).
    StoreWait(SerialLedger& ledger, int seconds) : m_ledger(ledger), m_seconds(seconds) {}

    bool enabled() const { return m_seconds > 0; }
    void setStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // Each second of a wait, and once at its end.
    std::function<void(const StoreWaitTick&)> on_tick;
    // How often the store is tried (1000 ms).
    void setRetryInterval(int ms) { m_retry_ms = ms; }

    // After a store operation failed with `error`: true once the ledger is open again, so the
    // operation may be tried once more. False when the run is to end with that error: no waiting
    // allowed, the time is up, the stop flag was raised, or the store answered at once after the
    // previous failure too (the failure is the store's answer then, not its absence).
    bool rideOut(const QString& error);
    // The operation went through after a wait: the next failure is a new one.
    void succeeded() { m_answered_at_once = false; }

private:
    bool stopped() const { return m_stop && m_stop->load(); }
    bool reopen();
    void tick(const StoreWaitTick& t) const;

    SerialLedger& m_ledger;
    const int m_seconds;
    const std::atomic<bool>* m_stop = nullptr;
    int m_retry_ms = 1000;
    bool m_answered_at_once = false;
};
