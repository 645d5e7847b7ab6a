// What the tool's update asks of the desktop: its own self mode, starting the new program,
// deleting the old one once closed, and showing an archive in the file manager. The main
// window uses the system's (Function); tests put recorders in their place.
// self_mode and show_in_file_manager are called from the update thread, the others on the
// interface thread.
#pragma once

#include <QString>

#include <functional>

struct UpdateShell {
    std::function<int()> self_mode;
    std::function<bool(const QString& path, bool jump)> open_and_run;
    std::function<QString()> self_deletion_target;
    std::function<bool()> del_self;
    std::function<void(const QString& path)> show_in_file_manager;

    static UpdateShell system();
};
