/*
 * ParseArguments builds a QCommandLineParser with every option, parses the list, and then checks
 * each value in turn, writing it into options. The first bad value stops the parse, with a message
 * in text and Parsed::Bad. Help and version are answered before any value is checked, so they work
 * even alongside bad values. UsableProcessors gives the default worker count.
 */
#include "Options.h"

#include <sched.h>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>

namespace jopalite::cli {

// Counts the processors in this process's affinity mask, which can be fewer than the machine has;
// a failing call gives 1.
int UsableProcessors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) {
        return 1;
    }
    // max keeps the count at least 1, even if the mask reads as empty.
    return std::max(1, CPU_COUNT(&set));
}

namespace {

// Accepts only a whole number in low..high inclusive, e.g. "90" for 1..100. On "abc", "0" or "101"
// it returns false and leaves number as it was.
bool ToNumber(const QString& text, int low, int high, int& number) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high) {
        return false;
    }
    number = value;
    return true;
}

}  // namespace

Parsed ParseArguments(const QStringList& arguments, Options& options, QString& text) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Converts Photoshop documents (PSD and PSB) to JPEG with Jopalite's engine, on every "
        "core.\nSources are files and folders (walked with their sub-folders); \"-\" reads one "
        "path per line from standard input."));
    // Compacted mode reads "-abc" as -a -b -c rather than as one option named abc.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    const QCommandLineOption output({QStringLiteral("o"), QStringLiteral("output")},
                                    QStringLiteral("Writes the JPEGs into DIR (made if missing)."),
                                    QStringLiteral("DIR"));
    // The default "85" means the quality always has a value to check.
    const QCommandLineOption quality({QStringLiteral("q"), QStringLiteral("quality")},
                                     QStringLiteral("JPEG quality 1 to 100 (85)."),
                                     QStringLiteral("N"), QStringLiteral("85"));
    const QCommandLineOption subsampling(
        QStringLiteral("subsampling"),
        QStringLiteral("Chroma subsampling: auto (4:4:4 from quality 80 up), 444 or 420."),
        QStringLiteral("MODE"), QStringLiteral("auto"));
    const QCommandLineOption render(
        QStringLiteral("render"),
        QStringLiteral("Where the picture comes from: auto (the stored composite, or the layers "
                       "rendered when the document has none), composite or layers."),
        QStringLiteral("FROM"), QStringLiteral("auto"));
    const QCommandLineOption noProfile(QStringLiteral("no-profile"),
                                       QStringLiteral("Embeds no sRGB profile in the JPEGs."));
    const QCommandLineOption color(
        QStringLiteral("color"),
        QStringLiteral("The JPEGs' colours: srgb (converted), or document (an RGB or Grayscale "
                       "document's own, with its profile; others still sRGB)."),
        QStringLiteral("SPACE"), QStringLiteral("srgb"));
    const QCommandLineOption stripMetadata(
        QStringLiteral("strip-metadata"),
        QStringLiteral("Leaves the documents' XMP, EXIF and IPTC out of the JPEGs."));
    // This option has no default: the worker count comes from UsableProcessors below unless -j is
    // set.
    const QCommandLineOption jobs(
        {QStringLiteral("j"), QStringLiteral("jobs")},
        QStringLiteral("Runs N workers (the processors this process may use)."),
        QStringLiteral("N"));
    const QCommandLineOption extension(
        QStringLiteral("ext"),
        QStringLiteral("Takes files with this extension from folders; repeatable, letter case "
                       "ignored (psd and psb)."),
        QStringLiteral("EXT"));
    // The option named "0" is given on the command line as -0.
    const QCommandLineOption nul(QStringLiteral("0"),
                                 QStringLiteral("Paths from standard input end with NUL, not a "
                                                "new line."));
    const QCommandLineOption keepTree(
        QStringLiteral("keep-tree"),
        QStringLiteral("Mirrors each source folder's sub-folders under the output folder."));
    const QCommandLineOption keepExtension(
        QStringLiteral("keep-extension"),
        QStringLiteral("Names each JPEG after its source's whole name (x.psd.jpg), so that x.psd "
                       "and x.psb do not share x.jpg."));
    const QCommandLineOption skipExisting(
        QStringLiteral("skip-existing"),
        QStringLiteral("Leaves a target that is at least as new as its source."));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"),
        QStringLiteral("Lists source -> target and what would happen; converts nothing."));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("Shows no progress line and no summary."));
    const QCommandLineOption json(
        QStringLiteral("json"),
        QStringLiteral("Writes one JSON object per file and a summary to standard output."));
    // The options are added in this order, which is also the order in which the help text lists
    // them.
    for (const QCommandLineOption* option :
         {&output, &quality, &subsampling, &render, &noProfile, &color, &stripMetadata, &jobs,
          &extension, &nul, &keepTree, &keepExtension, &skipExisting, &dryRun, &quiet, &json}) {
        parser.addOption(*option);
    }
    // Qt's own help option would add --help-all, which lists options this
    // program has no use for.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help."));
    parser.addOption(help);
    // addVersionOption adds -v and --version; the answer below uses the application's version.
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("sources"),
                                 QStringLiteral("Files, folders, or - for standard input."),
                                 QStringLiteral("SOURCE..."));

    // The list starts with the program's own name, as parse expects, so one entry means no
    // arguments were given at all.
    if (arguments.size() <= 1) {
        text = QStringLiteral(
            "No sources and no output folder: jopalite-convert [options] SOURCE... -o DIR; "
            "--help tells more.");
        return Parsed::Bad;
    }
    // Unknown options and options missing their values fail here, with Qt's own message.
    if (!parser.parse(arguments)) {
        text = parser.errorText();
        return Parsed::Bad;
    }
    if (parser.isSet(help)) {
        // The usage line by the program's name, not the path it was run by,
        // and with the output folder it cannot do without.
        text = parser.helpText();
        // Only the first line, up to the first new line, is replaced; the options and arguments
        // below it stay as Qt wrote them.
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        text.replace(0, lineEnd,
                     QStringLiteral("Usage: jopalite-convert [options] SOURCE... -o DIR"));
        return Parsed::Help;
    }
    if (parser.isSet(version)) {
        text = QStringLiteral("jopalite-convert %1\n").arg(QCoreApplication::applicationVersion());
        return Parsed::Version;
    }
    // Values are checked in this order, so when several are bad only the first is reported.
    if (!ToNumber(parser.value(quality), 1, 100, options.quality)) {
        text = QStringLiteral("The quality must be a whole number from 1 to 100, not \"%1\".")
                   .arg(parser.value(quality));
        return Parsed::Bad;
    }
    const QString chroma = parser.value(subsampling);
    if (chroma == QLatin1String("auto")) {
        // auto is stored as 0, and 444 or 420 as that number.
        options.subsampling = 0;
    } else if (chroma == QLatin1String("444") || chroma == QLatin1String("420")) {
        options.subsampling = chroma.toInt();
    } else {
        text = QStringLiteral("The subsampling must be auto, 444 or 420, not \"%1\".").arg(chroma);
        return Parsed::Bad;
    }
    const QString from = parser.value(render);
    const QStringList renders{QStringLiteral("auto"), QStringLiteral("composite"),
                              QStringLiteral("layers")};
    // The index is the choice: auto 0, composite 1, layers 2; an unknown word gives -1.
    options.render = int(renders.indexOf(from));
    if (options.render < 0) {
        text = QStringLiteral("The render choice must be auto, composite or layers, not \"%1\".")
                   .arg(from);
        return Parsed::Bad;
    }
    const QString space = parser.value(color);
    if (space != QLatin1String("srgb") && space != QLatin1String("document")) {
        text = QStringLiteral("The colour must be srgb or document, not \"%1\".").arg(space);
        return Parsed::Bad;
    }
    // Only "document" sets documentColors; "srgb" leaves it false.
    options.documentColors = space == QLatin1String("document");
    // The processor count is the default, and only a valid -j value from 1 to 1024 overwrites it.
    options.jobs = UsableProcessors();
    if (parser.isSet(jobs) && !ToNumber(parser.value(jobs), 1, 1024, options.jobs)) {
        text = QStringLiteral(
                   "The number of jobs must be a whole number from 1 to 1024, not "
                   "\"%1\".")
                   .arg(parser.value(jobs));
        return Parsed::Bad;
    }
    // Extensions given on the command line replace the ones options already held; without --ext,
    // those stay.
    if (parser.isSet(extension)) {
        options.extensions.clear();
        for (QString ext : parser.values(extension)) {
            // One leading dot is dropped, so ".psd" and "psd" are the same, while "." alone ends
            // up empty and is refused.
            if (ext.startsWith(QLatin1Char('.'))) {
                ext.remove(0, 1);
            }
            if (ext.isEmpty()) {
                text = QStringLiteral("An extension (--ext) must not be empty.");
                return Parsed::Bad;
            }
            options.extensions.append(ext);
        }
    }
    // The output folder is required even though it is given as an option.
    options.output = parser.value(output);
    if (options.output.isEmpty()) {
        text = QStringLiteral("No output folder: name one with -o DIR.");
        return Parsed::Bad;
    }
    for (const QString& source : parser.positionalArguments()) {
        // "-" only sets sourcesFromInput, so any number of them set the one flag and none joins
        // the sources.
        if (source == QLatin1String("-")) {
            options.sourcesFromInput = true;
        } else {
            options.sources.append(source);
        }
    }
    options.nulSeparated = parser.isSet(nul);
    // -0 implies reading paths from standard input, even when no "-" was given.
    if (options.nulSeparated && !options.sourcesFromInput) {
        options.sourcesFromInput = true;
    }
    // The sources may be empty only when standard input will supply them.
    if (options.sources.isEmpty() && !options.sourcesFromInput) {
        text = QStringLiteral("No sources: name files or folders, or - for standard input.");
        return Parsed::Bad;
    }
    // Plain switches need no check; by this point every value above has been accepted.
    options.embedProfile = !parser.isSet(noProfile);
    options.stripMetadata = parser.isSet(stripMetadata);
    options.keepTree = parser.isSet(keepTree);
    options.keepExtension = parser.isSet(keepExtension);
    options.skipExisting = parser.isSet(skipExisting);
    options.dryRun = parser.isSet(dryRun);
    options.quiet = parser.isSet(quiet);
    options.json = parser.isSet(json);
    // Run is returned only when every check above has passed, and options then holds every parsed
    // value.
    return Parsed::Run;
}

}  // namespace jopalite::cli
