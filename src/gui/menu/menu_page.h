// MenuPage: what the menu bar needs of the working page: the production job's lock, and the
// page's reaction to another chip.
#pragma once

#include <QString>

#include <functional>

class MenuPage {
public:
    virtual ~MenuPage() = default;

    // A production job runs (see DldPage::jobLocked).
    virtual bool jobLocked() const = 0;
    // Runs `action` at once when no job runs; under a job only after the supervisor's password.
    // `what` names the action in the prompt (see DldPage::askSupervisor).
    virtual void askSupervisor(const QString& what, const std::function<void()>& action) = 0;
    // Ends a running job by going back to the custom configuration mode.
    virtual void leaveJob() = 0;
    // After the current chip changed; then, for a chip chosen in the chip menu, checkChipSwitch.
    virtual void reflashChangeChipType() = 0;
    virtual void checkChipSwitch() = 0;
};
