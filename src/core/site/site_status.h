// What a tile of the gang view or a JSON line shows of one site.
#pragma once

#include <QString>

struct SiteStatus {
    enum class Link { Absent, Connected, Bootloader, Updating };
    enum class Last { None, Pass, Fail };
    QString id;
    Link link = Link::Absent;
    bool chip_present = false;
    bool running = false;          // burning on insertion (started, not stopped)
    QString step;                  // current step in the operator's language ("Waiting for a chip", "Blank check", "Download", "Verify", ...)
    int progress_max = 0;
    int progress_value = 0;
    QString last_serial;           // serial of the last chip ("" without a rolling code)
    int passed = 0;
    int failed = 0;
    Last last = Last::None;        // PASS / FAIL colour of the last chip
    QString last_reason;           // the last failure's cause, operator's language
    QString notice;                // latest short message for the operator
    QString warning;               // what the operator must know of the programmer itself (a serial number it shares), operator's language
    QString alarm;                 // the site stopped by itself, and why ("" none): only a supervisor starts it again
};
