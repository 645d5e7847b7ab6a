// MenuHost: what the menu bar needs of the main window: the communication rate, the language
// switch of every text, the Check Update dialog, message boxes and the working page.
#pragma once

#include "fun/window_messages.h"

class MenuPage;

class MenuHost : public virtual WindowMessages {
public:
    virtual int conRate() const = 0;
    virtual void setConRate(int rate) = 0;
    // Repaints every text after a language switch.
    virtual void reflashFaceView() = 0;
    // Opens the Check Update dialog (it deletes itself when closed).
    virtual void openCheckUpdate() = 0;
    // The working page, or nullptr before it is built.
    virtual MenuPage* menuPage() = 0;
};
