// Another running copy of the tool, as far as the programmer is concerned: a forked child that
// opens (and so claims) a device path and holds it until release() or destruction, then dies
// without closing anything.
#pragma once

#include "usb_hid/usb_hid_device.h"

#include <string>

#include <sys/wait.h>
#include <unistd.h>

class PathHeldElsewhere {
public:
    explicit PathHeldElsewhere(const std::string& path)
    {
        if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            UsbHidDevice holder;
            const char ok = holder.open(path) ? 'y' : 'n';
            (void)!::write(to_parent[1], &ok, 1);
            char go = 0;
            (void)!::read(to_child[0], &go, 1);
            ::_exit(0);  // dies holding the claim
        }
        char ok = 0;
        m_held = child > 0 && ::read(to_parent[0], &ok, 1) == 1 && ok == 'y';
    }
    ~PathHeldElsewhere()
    {
        release();
        for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
            if (fd >= 0)
                ::close(fd);
    }
    PathHeldElsewhere(const PathHeldElsewhere&) = delete;
    PathHeldElsewhere& operator=(const PathHeldElsewhere&) = delete;

    // Whether the child process opened the path and holds it now.
    bool held() const { return m_held; }

    // Lets the child exit and waits for it; its claim goes with it.
    void release()
    {
        if (child <= 0)
            return;
        const char go = 'g';
        (void)!::write(to_child[1], &go, 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
        m_held = false;
    }

private:
    int to_parent[2] = {-1, -1};
    int to_child[2] = {-1, -1};
    pid_t child = -1;
    bool m_held = false;
};
