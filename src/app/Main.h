// Start-up procedures of the main window that need no widget: the program
// folder, the application title and the rare home-page visit. The skin and
// the icon, which do, are the window's own (src/ui).
#pragma once

#include <QString>

namespace jopalite {

class RandomDraw;
class Shell;

inline constexpr char kProductName[] = "Jopalite";

// The folder that holds the program (a root keeps its separator).
QString ProgramFolder();

// Cuts the product name word by word from its end to at most 40 characters.
QString CutAppTitle(const QString& productName);
// Sets the title of every message box and input box that names none of its own.
void SetAppTitle();
QString AppTitle();

// Opens the maker's home page when the draw gives 7.
void VisitHomePageByChance(RandomDraw& random, Shell& shell);

}  // namespace jopalite
