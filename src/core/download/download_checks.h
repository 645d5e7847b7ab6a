// The checks around a burn that writes a chip (download modes 0 and 2): a blank check before
// anything is written and a read-back verify after the burn. Both are on unless switched off
// (the command line's --no-blank-check / --no-verify, or the tool settings file).
#pragma once

struct ToolConfig;

struct DownloadChecks {
    bool blank_check = true;  // refuse a chip that is not blank before anything is written
    bool verify = true;       // read the chip back after the burn and compare

    // The tool settings' "production/blank_check" and "production/verify" (ToolConfig): on unless
    // the value is false, 0, off or no.
    static DownloadChecks of(const ToolConfig& config);
};
