// What keeping a document's metadata costs a conversion: every document of a
// folder written as a JPEG by our engine with its metadata and without, in
// turn, in this one process; the documents are opened once, so the figures
// are the writing alone, the part the metadata adds to. Prints the sum of
// each over the folder for every round, and the medians and their ratio; and,
// since a shared machine's noise is larger than the difference, the time the
// metadata work alone takes (the segments made from every document), which
// is what the metadata adds.
//
//   metadata_cost [--rounds N] FOLDER
#include "BenchFigures.h"
#include "Engine.h"
#include "Metadata.h"
#include "RgbRows.h"

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            folder = arg;
        }
    }
    if (folder.empty()) {
        std::fprintf(stderr, "usage: metadata_cost [--rounds N] FOLDER\n");
        return 2;
    }
    std::vector<std::unique_ptr<engine::PsdDocument>> documents;
    size_t holding = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!entry.is_regular_file() || (ext != ".psd" && ext != ".psb")) {
            continue;
        }
        try {
            auto document = engine::OpenDocument(entry.path().string());
            if (!document->xmp.empty() || !document->exif.empty() || !document->iptc.empty()) {
                ++holding;
            }
            documents.push_back(std::move(document));
        } catch (...) {
        }
    }
    const std::string out = std::filesystem::temp_directory_path().string() + "/metadata_cost." +
                            std::to_string(::getpid()) + ".jpg";
    const auto pass = [&](bool keep) {
        engine::JpegOptions options;
        options.embedSrgbProfile = true;
        options.keepMetadata = keep;
        const auto start = Clock::now();
        for (const auto& document : documents) {
            try {
                engine::WriteJpeg(*document, out, options);
            } catch (...) {
            }
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    std::printf("%zu documents open, %zu with XMP, EXIF or IPTC\n", documents.size(), holding);
    pass(true);  // warm-up
    std::vector<double> with;
    std::vector<double> without;
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
        // In turn, so that a drift of the machine's speed touches both.
        const double a = pass(r % 2 == 0);
        const double b = pass(r % 2 != 0);
        with.push_back(r % 2 == 0 ? a : b);
        without.push_back(r % 2 == 0 ? b : a);
        ratios.push_back(with.back() / without.back());
        std::printf("round %d: with metadata %.4f s, without %.4f s\n", r + 1, with.back(),
                    without.back());
    }
    std::filesystem::remove(out);
    std::vector<double> alone;
    size_t bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        engine::JpegFacts facts;
        facts.convertedTo = engine::kSrgbOutputName;
        facts.dpiX = facts.dpiY = 72;
        const auto start = Clock::now();
        for (const auto& document : documents) {
            facts.width = document->width;
            facts.height = document->height;
            for (const auto& segment : engine::MetadataSegments(*document, facts)) {
                bytes += segment.bytes.size();
            }
        }
        alone.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("the metadata work alone: median %.6f s over the folder (%zu bytes a round)\n",
                bench::Median(alone), bytes / size_t(rounds));
    std::printf("median: with metadata %.4f s, without %.4f s; median ratio %.4f\n",
                bench::Median(with), bench::Median(without), bench::Median(ratios));
    return 0;
}
