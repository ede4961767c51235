// The image library's calls as the run makes them. A call the library cannot
// make raises StepFailure with the reason, so the run reports it at its line.
#pragma once

#include <QString>

namespace jopalite {

class ImageLibrary {
public:
    virtual ~ImageLibrary() = default;

    virtual void ilInit() = 0;
    virtual unsigned ilGenImages() = 0;
    virtual void ilBindImage(unsigned image) = 0;
    virtual bool ilLoadImage(const QString& source) = 0;
    // Saves the bound image as a JPEG at target through the temporary path;
    // true only when the whole file reached the target.
    virtual bool ilSaveImage(const QString& target, const QString& temporary) = 0;
    virtual void ilDeleteImages(unsigned image) = 0;

    // The window is closing: ends whatever the library is doing at once, so
    // that nothing more is written. Never raises.
    virtual void stopNow() = 0;
};

}  // namespace jopalite
