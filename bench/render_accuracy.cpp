// How close the layers rendered come to Photoshop's own composite of them:
// every layered document under a folder that stores a real composite is
// decoded both ways through the same colour conversion and compared (PSNR
// over the 8-bit sRGB rows). Documents saved without a composite are only
// counted: rendered, or refused with the reason.
//
//   render_accuracy [FOLDER]   (the corpus beside the project by default)
#include "Engine.h"
#include "LayerRecords.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::string path;
    double psnr = 0;
    std::string refusal;
    std::string writer;
};

// The writer's name from the version information (resource 1057), or "".
// The stored composite is Photoshop's own render of the layers only when
// Photoshop wrote it; other writers store composites of their own.
std::string WriterOf(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return {};
    }
    std::vector<uint8_t> head(1 << 20);
    head.resize(std::fread(head.data(), 1, head.size(), file));
    std::fclose(file);
    auto u32 = [&](size_t at) {
        return at + 4 <= head.size() ? uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
                                           uint32_t(head[at + 2]) << 8 | head[at + 3]
                                     : 0u;
    };
    size_t at = 26;
    at += 4 + size_t(u32(at));  // colour mode data
    const size_t end = at + 4 + size_t(u32(at));
    at += 4;
    while (at + 12 <= std::min(end, head.size())) {
        const uint16_t id = uint16_t(head[at + 4] << 8 | head[at + 5]);
        size_t name = head[at + 6];
        at += 6 + ((name + 2) & ~size_t(1));
        const size_t size = u32(at);
        at += 4;
        if (id == 1057 && at + 9 <= head.size()) {
            const size_t count = u32(at + 5);
            std::string writer;
            for (size_t i = 0; i < count && at + 9 + 2 * i + 1 < head.size(); ++i) {
                const uint16_t c = uint16_t(head[at + 9 + 2 * i] << 8 | head[at + 10 + 2 * i]);
                writer.push_back(c < 128 ? char(c) : '?');
            }
            return writer;
        }
        at += (size + 1) & ~size_t(1);
    }
    return {};
}

bool IsDocument(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return ext == ".psd" || ext == ".psb";
}

// PSNR of two 8-bit pictures of the same size; 99 for identical ones.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squared = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        squared += d * d;
    }
    if (squared == 0 || a.empty()) {
        return 99.0;
    }
    const double mse = squared / double(a.size());
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A refusal without the layer's name, so that refusals of a kind count together.
std::string KindOf(const std::string& message) {
    if (message.rfind("Layer \"", 0) == 0) {
        const size_t close = message.find("\" ", 7);
        const size_t comma = message.find(", which cannot be rendered");
        if (close != std::string::npos && comma != std::string::npos && comma > close) {
            return "a layer " + message.substr(close + 2, comma - close - 2);
        }
    }
    return message;
}

// The same document saved with its composite, as the collections name the
// pairs: layers-minimal/ beside layers/, and *_nocompat beside *_compat.
std::string TwinOf(const std::string& path) {
    std::string twin = path;
    const std::string minimal = "/layers-minimal/";
    const size_t at = twin.find(minimal);
    if (at != std::string::npos) {
        twin.replace(at, minimal.size(), "/layers/");
    } else {
        const size_t nocompat = twin.rfind("_nocompat.");
        if (nocompat == std::string::npos) {
            return {};
        }
        twin.replace(nocompat, 9, "_compat");
    }
    std::error_code error;
    return std::filesystem::is_regular_file(twin, error) ? twin : std::string();
}

std::vector<uint8_t> Decode(const engine::PsdDocument& document, bool layers) {
    std::vector<uint8_t> picture;
    picture.reserve(size_t(document.width) * document.height * 3);
    auto take = [&](const uint8_t* row) {
        picture.insert(picture.end(), row, row + document.width * 3);
    };
    if (layers) {
        engine::DecodeLayers(document, take);
    } else {
        engine::DecodeComposite(document, take);
    }
    return picture;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string root = argc > 1 ? argv[1] : JOPALITE_SOURCE_DIR "/../shared/corpus";
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && IsDocument(it->path())) {
            paths.push_back(it->path().string());
        }
    }
    std::sort(paths.begin(), paths.end());

    std::vector<Outcome> compared;
    std::vector<Outcome> refusedWithComposite;
    std::vector<Outcome> refusedWithoutComposite;
    std::map<std::string, int> noCompositeOutcomes;
    std::vector<Outcome> twins;
    int noComposite = 0;
    double seconds = 0;
    for (const std::string& path : paths) {
        engine::PsdDocument document;
        engine::LayerList layers;
        try {
            document = engine::ReadPsdDocument(path);
            layers = engine::ReadLayers(document);
        } catch (const engine::FormatError&) {
            continue;  // not a document this is about
        }
        if (layers.layers.empty()) {
            continue;
        }
        if (!document.hasRealComposite) {
            ++noComposite;
            try {
                const std::vector<uint8_t> rendered = Decode(document, true);
                ++noCompositeOutcomes["rendered"];
                // Its twin saved with its composite, where the collection holds one.
                const std::string twin = TwinOf(path);
                if (!twin.empty()) {
                    const engine::PsdDocument partner = engine::ReadPsdDocument(twin);
                    const std::vector<uint8_t> stored = Decode(partner, false);
                    twins.push_back(
                        Outcome{path + " against " + twin,
                                stored.size() == rendered.size() ? Psnr(stored, rendered) : 0.0,
                                stored.size() == rendered.size() ? "" : "sizes differ",
                                {}});
                }
            } catch (const engine::FormatError& refused) {
                ++noCompositeOutcomes["refused: " + KindOf(refused.message)];
                refusedWithoutComposite.push_back(Outcome{path, 0, refused.message, {}});
            }
            continue;
        }
        Outcome outcome{path, 0, {}, WriterOf(path)};
        try {
            const std::vector<uint8_t> stored = Decode(document, false);
            const auto start = std::chrono::steady_clock::now();
            const std::vector<uint8_t> rendered = Decode(document, true);
            seconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            outcome.psnr = Psnr(stored, rendered);
            compared.push_back(outcome);
        } catch (const engine::FormatError& refused) {
            outcome.refusal = refused.message;
            refusedWithComposite.push_back(outcome);
        }
    }

    std::sort(compared.begin(), compared.end(),
              [](const Outcome& a, const Outcome& b) { return a.psnr < b.psnr; });
    const size_t layered = compared.size() + refusedWithComposite.size();
    // How many of outcomes come within db of the stored composite.
    const auto countAtLeast = [](const std::vector<Outcome>& outcomes, double db) {
        return long(std::count_if(outcomes.begin(), outcomes.end(),
                                  [db](const Outcome& o) { return o.psnr >= db; }));
    };
    const auto atLeast = [&](double db) { return countAtLeast(compared, db); };
    std::printf(
        "layered documents with a stored composite: %zu; rendered %zu (%.0f%%), refused %zu\n",
        layered, compared.size(), layered ? 100.0 * double(compared.size()) / double(layered) : 0.0,
        refusedWithComposite.size());
    if (!compared.empty()) {
        std::printf(
            "at >= 40 dB: %ld of %zu (%.1f%%, goal >= 97%%); below 30 dB: %ld (goal 0); rendering "
            "took %.2f s\n",
            long(atLeast(40.0)), compared.size(),
            100.0 * double(atLeast(40.0)) / double(compared.size()),
            long(compared.size()) - long(atLeast(30.0)), seconds);
    }
    std::vector<Outcome> photoshop;
    std::copy_if(compared.begin(), compared.end(), std::back_inserter(photoshop),
                 [](const Outcome& o) { return o.writer == "Adobe Photoshop"; });
    const auto photoshopAtLeast = [&](double db) { return countAtLeast(photoshop, db); };
    if (!photoshop.empty()) {
        std::printf(
            "of those Photoshop wrote (its composite is its own render of the layers): "
            "%ld of %zu at >= 40 dB (%.1f%%), below 30 dB: %ld\n",
            long(photoshopAtLeast(40.0)), photoshop.size(),
            100.0 * double(photoshopAtLeast(40.0)) / double(photoshop.size()),
            long(photoshop.size()) - long(photoshopAtLeast(30.0)));
    }
    std::printf("\nbelow 40 dB (the writer the document names):\n");
    for (const Outcome& o : compared) {
        if (o.psnr < 40.0) {
            std::printf("  %6.2f dB  %s  (%s)\n", o.psnr, o.path.c_str(),
                        o.writer.empty() ? "no writer named" : o.writer.c_str());
        }
    }
    std::printf("\nrefused though a composite is stored (the reason):\n");
    std::map<std::string, int> reasons;
    for (const Outcome& o : refusedWithComposite) {
        ++reasons[KindOf(o.refusal)];
    }
    for (const auto& [reason, count] : reasons) {
        std::printf("  %3d  %s\n", count, reason.c_str());
    }
    std::printf("\nsaved without a composite: %d\n", noComposite);
    for (const auto& [what, count] : noCompositeOutcomes) {
        std::printf("  %3d  %s\n", count, what.c_str());
    }
    std::printf(
        "\ntwins: rendered without a composite, against the stored composite of the same "
        "document saved with one (goal >= 40 dB):\n");
    for (const Outcome& o : twins) {
        std::printf("  %6.2f dB  %s %s\n", o.psnr, o.path.c_str(), o.refusal.c_str());
    }
    if (argc > 2 && std::string(argv[2]) == "--all") {
        std::printf("\nevery comparison:\n");
        for (const Outcome& o : compared) {
            std::printf("  %6.2f dB  %s\n", o.psnr, o.path.c_str());
        }
        std::printf("\nevery refusal though a composite is stored:\n");
        for (const Outcome& o : refusedWithComposite) {
            std::printf("  %s: %s\n", o.path.c_str(), o.refusal.c_str());
        }
        std::printf("\nevery refusal of a document saved without a composite:\n");
        for (const Outcome& o : refusedWithoutComposite) {
            std::printf("  %s: %s\n", o.path.c_str(), o.refusal.c_str());
        }
    }
    return 0;
}
