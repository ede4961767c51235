// Hands a web address or a folder to the desktop to open. No command line is
// ever built from the text.
#pragma once

#include <QUrl>

namespace jopalite {

class Shell {
public:
    virtual ~Shell() = default;
    // Opens the address in its default application; a failure is silent.
    virtual void open(const QUrl& url) = 0;
};

}  // namespace jopalite
