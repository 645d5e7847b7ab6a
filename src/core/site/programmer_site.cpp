#include "site/programmer_site.h"

#include "language/language_control.h"
#include "site/programmer_scan.h"
#include "vexa/vexa_check_retry.h"

#include <chrono>

namespace {

bool sameStatus(const SiteStatus& a, const SiteStatus& b)
{
    return a.id == b.id && a.link == b.link && a.chip_present == b.chip_present && a.running == b.running &&
           a.step == b.step && a.progress_max == b.progress_max && a.progress_value == b.progress_value &&
           a.last_serial == b.last_serial && a.passed == b.passed && a.failed == b.failed && a.last == b.last &&
           a.last_reason == b.last_reason && a.notice == b.notice;
}

} // namespace

ProgrammerSite::ProgrammerSite(const SiteIdentity& identity, const LanguageControl& language)
    : m_identity(identity), m_language(language), m_engine(m_device, language, m_guard),
      m_functions(m_device, language, m_guard)
{
    m_device.bindTo(identity.id);
    m_status.id = identity.id;
    m_status.step = language.getStr("SITE_IDLE");
    m_status.warning = sharedSerialWarning(identity, language);
}

ProgrammerSite::~ProgrammerSite()
{
    stopMonitor();
    // A worker of this site (a download, a programmer function) still running is let finish:
    // it uses the session and the engines that go with this object.
    m_engine.stopDownload();
    while (!m_guard.waitIdle(1000)) {
    }
    m_device.close();
}

bool ProgrammerSite::claim(QString* why)
{
    if (m_claim.held())
        return true;
    return m_claim.acquire(m_identity.id, why);
}

void ProgrammerSite::startMonitor(int interval_ms)
{
    if (m_monitor.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_monitor_stop = false;
    }
    m_monitor = std::thread([this, interval_ms] { monitorRun(interval_ms); });
}

void ProgrammerSite::stopMonitor()
{
    {
        const std::lock_guard<std::mutex> lock(m_wake_mutex);
        m_monitor_stop = true;
    }
    m_wake.notify_all();
    if (m_monitor.joinable() && m_monitor.get_id() != std::this_thread::get_id())
        m_monitor.join();
}

void ProgrammerSite::monitorRun(int interval_ms)
{
    const auto pause = std::chrono::milliseconds(interval_ms > 0 ? interval_ms : 1);
    std::unique_lock<std::mutex> lock(m_wake_mutex);
    while (!m_monitor_stop) {
        lock.unlock();
        checkNow();
        lock.lock();
        // Sleeps on the condition: an idle site costs one check per interval and nothing else.
        m_wake.wait_for(lock, pause, [this] { return m_monitor_stop; });
    }
}

int ProgrammerSite::reconnect()
{
    m_device.close();
    return m_device.findAndOpenDevice();
}

bool ProgrammerSite::checkNow()
{
    // A worker uses the programmer: it reports for itself, and nothing may come in between.
    if (m_guard.isBusy())
        return false;
    const VexaDevice::SessionHold hold = m_device.tryHoldSession();
    if (!hold.owns_lock())
        return false;
    const std::uint8_t param =
        m_language.languageMode() == LanguageControl::LANGUAGE_ENGLISH ? std::uint8_t(0x80) : std::uint8_t(0x00);

    int code = m_device.isOpen() ? 1 : reconnect();
    if (code == 2) {
        // A bootloader does not answer the check command; it is looked for again next time.
        m_device.close();
        m_device.setDeviceState(false, false);
        updateStatus([](SiteStatus& s) {
            if (s.link != SiteStatus::Link::Updating)
                s.link = SiteStatus::Link::Bootloader;
            s.chip_present = false;
        });
        return false;
    }
    CheckVexaResult c;
    if (code != 0)
        c = checkVexaRetrying(m_device, {param});  // one lost or garbled reply is not a lost programmer
    if (!c.ret) {
        m_device.close();
        m_device.setDeviceState(false, false);
        updateStatus([](SiteStatus& s) {
            if (s.link != SiteStatus::Link::Updating)
                s.link = SiteStatus::Link::Absent;
            s.chip_present = false;
        });
        return false;
    }
    const bool chip = c.chip_state != 0;
    m_device.setDeviceState(true, chip);
    updateStatus([chip](SiteStatus& s) {
        s.link = SiteStatus::Link::Connected;
        s.chip_present = chip;
    });
    return true;
}

SiteStatus ProgrammerSite::status() const
{
    const std::lock_guard<std::mutex> lock(m_status_mutex);
    return m_status;
}

void ProgrammerSite::updateStatus(const std::function<void(SiteStatus&)>& change)
{
    const std::lock_guard<std::mutex> in_order(m_report_mutex);
    SiteStatus now;
    {
        const std::lock_guard<std::mutex> lock(m_status_mutex);
        const SiteStatus before = m_status;
        change(m_status);
        if (sameStatus(before, m_status))
            return;
        now = m_status;
    }
    if (on_status)
        on_status(now);
}
