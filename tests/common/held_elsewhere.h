// Another running program holding something this one wants (a device path, a site claim): a
// forked child that takes it and keeps it until release() or destruction, then dies without
// giving anything back.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

class HeldElsewhere {
public:
    // `take(hold)` runs in the child: it takes the thing and calls hold(whether it got it), which
    // returns only when the parent lets the child go; the child then exits without unwinding.
    template <class Take>
    explicit HeldElsewhere(Take take)
    {
        if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            take([this](bool got) {
                const char ok = got ? 'y' : 'n';
                (void)!::write(to_parent[1], &ok, 1);
                char go = 0;
                (void)!::read(to_child[0], &go, 1);
                ::_exit(0);  // dies holding it
            });
            ::_exit(0);
        }
        char ok = 0;
        m_held = child > 0 && ::read(to_parent[0], &ok, 1) == 1 && ok == 'y';
    }
    ~HeldElsewhere()
    {
        release();
        for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]})
            if (fd >= 0)
                ::close(fd);
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

    // Whether the child took it and holds it now.
    bool held() const { return m_held; }

    // Lets the child exit and waits for it; what it held goes with it.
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
