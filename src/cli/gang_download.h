// `download --device ID` and `download --all-devices`: production on sites, one thread per
// programmer, serials from one store.
#pragma once

#include <QString>

#include <atomic>

class CliOutput;
class FrozenFile;
class ProjectImage;
struct DownloadArgs;
struct StoreLocation;

int runGangDownload(const DownloadArgs& args, const ProjectImage& project, const FrozenFile& frozen,
                    const StoreLocation& store, const std::atomic<bool>& interrupted, CliOutput& out);
