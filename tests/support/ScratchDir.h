// A temporary folder that goes with everything in it, names that are not
// valid UTF-8 included: QTemporaryDir cannot remove those, and its folder
// would stay behind.
#pragma once

#include <ftw.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

namespace jopalite::testing {

class ScratchDir : public QTemporaryDir {
public:
    ~ScratchDir() {
        if (isValid()) {
            ::nftw(QFile::encodeName(path()).constData(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        }
    }

private:
    static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
        std::remove(path);
        return 0;
    }
};

}  // namespace jopalite::testing
