/*
 * Keeps the application title in a function-local static. It starts as the uncut product name
 * until SetAppTitle stores the cut form.
 */
#include "Main.h"

#include "BuildConfig.h"
#include "platform/RandomDraw.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QUrl>

namespace jopalite {

namespace {

QString& StoredAppTitle() {
    static QString title = QString::fromLatin1(kProductName);
    return title;
}

}  // namespace

QString ProgramFolder() {
    return QCoreApplication::applicationDirPath();
}

QString CutAppTitle(const QString& productName) {
    QString title = productName;
    // Each pass drops the last blank and all after it. A 45-character name without blanks becomes
    // its first 40 characters. "Jopalite" has 8 characters and is kept whole.
    while (title.size() > 40) {
        const qsizetype blank = title.lastIndexOf(QLatin1Char(' '));
        title = blank < 0 ? title.left(40) : title.left(blank);
    }
    return title;
}

void SetAppTitle() {
    StoredAppTitle() = CutAppTitle(QString::fromLatin1(kProductName));
}

QString AppTitle() {
    return StoredAppTitle();
}

void VisitHomePageByChance(RandomDraw& random, Shell& shell) {
    if (random.oneToHundred() == 7) {
        shell.open(QUrl(QString::fromUtf8(config::kHomePage)));
    }
}

}  // namespace jopalite
