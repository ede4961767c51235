// The batch converter's command line: what the user asked for, parsed in the
// usual GNU form. A bad argument is told in one line and ends the run with
// status 2, not the 1 of QCommandLineParser::process().
#pragma once

#include <QString>
#include <QStringList>

namespace jopalite::cli {

struct Options {
    QStringList sources;
    bool sourcesFromInput = false;  // "-" among the sources
    bool nulSeparated = false;      // -0
    QString output;
    QStringList extensions{QStringLiteral("psd"), QStringLiteral("psb")};
    int quality = 85;
    int subsampling = 0;  // 444, 420, or 0 to choose by quality
    int render = 0;       // 0 auto, 1 the composite, 2 the layers
    bool embedProfile = true;
    bool documentColors = false;  // --color document
    bool stripMetadata = false;
    int jobs = 1;
    bool keepTree = false;
    bool keepExtension = false;  // x.psd.jpg, not x.jpg
    bool skipExisting = false;
    bool dryRun = false;
    bool quiet = false;
    bool json = false;
};

enum class Parsed { Run, Help, Version, Bad };

// The processors this process may run on.
int UsableProcessors();

// Parses the arguments (the program's name first). On Help and Version, text
// is what to print; on Bad, the one-line message naming the problem.
Parsed ParseArguments(const QStringList& arguments, Options& options, QString& text);

}  // namespace jopalite::cli
