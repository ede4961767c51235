// The window skin of start-up.
#pragma once

#include <QString>

class QWidget;

namespace jopalite {

// Applies the window skin when "x/o.cjs" lies in the program folder: the window,
// its frames, option buttons, check boxes and labels take the button-face
// colour, and the skin (a Qt style sheet) is applied to the window.
void ApplySkin(QWidget& window, const QString& programFolder);

}  // namespace jopalite
