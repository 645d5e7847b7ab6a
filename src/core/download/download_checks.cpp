/*
 * Picks the blank-check and verify switches for a download from the tool's configuration.
 */
#include "download/download_checks.h"

#include "settings/tool_config.h"

DownloadChecks DownloadChecks::of(const ToolConfig& config)
{
    DownloadChecks c;
    c.blank_check = config.blank_check;
    c.verify = config.verify;
    return c;
}
