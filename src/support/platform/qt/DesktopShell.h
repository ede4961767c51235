// Opens addresses and folders with the desktop's default applications.
#pragma once

#include "platform/Shell.h"

namespace jopalite {

class DesktopShell : public Shell {
public:
    void open(const QUrl& url) override;
};

}  // namespace jopalite
