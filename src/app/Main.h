// Start-up procedures of the main window: skin, application title, the rare
// home-page visit and the application icon.
#pragma once

#include <QIcon>
#include <QString>

class QWidget;

namespace jopalite {

class RandomDraw;
class Shell;

inline constexpr char kProductName[] = "Jopalite";

// The folder that holds the program (a root keeps its separator).
QString ProgramFolder();

// Applies the window skin when "x/o.cjs" lies in the program folder: the window,
// its frames, option buttons, check boxes and labels take the button-face
// colour, and the skin (a Qt style sheet) is applied to the window.
void ApplySkin(QWidget& window, const QString& programFolder);

// Cuts the product name word by word from its end to at most 40 characters.
QString CutAppTitle(const QString& productName);
// Sets the title of every message box and input box that names none of its own.
void SetAppTitle();
QString AppTitle();

// Opens the maker's home page when the draw gives 7.
void VisitHomePageByChance(RandomDraw& random, Shell& shell);

// The program's icon, at 32, 48, 128 and 256 pixels.
QIcon ApplicationIcon();

}  // namespace jopalite
