// Converts every Photoshop document under a folder with our own engine and
// compares each one's pixels, before JPEG encoding, with ImageMagick's
// decode of the same document (through its embedded profile, white where it
// is fully transparent).
// Prints one line per document and a summary.
//
//   engine_coverage FOLDER [--threshold DB] [--dump-below DIR]
//
// A document the engine refuses is listed with the engine's message; one that
// ImageMagick cannot read is counted as not comparable.
#include "Engine.h"
#include "ImageMagickReference.h"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Collect(const std::string& folder, std::vector<std::string>& files) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) {
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            Collect(path, files);
            continue;
        }
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.size() > 4 && (lower.compare(lower.size() - 4, 4, ".psd") == 0 ||
                                 lower.compare(lower.size() - 4, 4, ".psb") == 0)) {
            files.push_back(path);
        }
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: engine_coverage FOLDER [--threshold DB]\n");
        return 2;
    }
    double threshold = 40.0;
    std::string dumpFolder;
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--threshold") == 0) {
            threshold = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--dump-below") == 0) {
            dumpFolder = argv[i + 1];
        }
    }
    // The sRGB profile our engine converts to, for ImageMagick to convert to as well.
    const std::string srgbProfile = reference::SaveSrgbProfile("/tmp/engine_coverage-srgb.icc");
    std::vector<std::string> files;
    Collect(argv[1], files);
    std::sort(files.begin(), files.end());
    int converted = 0;
    int refused = 0;
    int comparable = 0;
    int reached = 0;
    for (const std::string& file : files) {
        std::vector<uint8_t> ours;
        std::unique_ptr<engine::PsdDocument> document;
        try {
            document = engine::OpenDocument(file);
            ours.reserve(size_t(document->width) * document->height * 3);
            engine::DecodeComposite(*document, [&](const uint8_t* row) {
                ours.insert(ours.end(), row, row + size_t(document->width) * 3);
            });
        } catch (const engine::FormatError& error) {
            ++refused;
            std::printf("REFUSED  %s: %s\n", file.c_str(), error.message.c_str());
            continue;
        }
        ++converted;
        uint32_t width = 0;
        uint32_t height = 0;
        std::vector<uint8_t> theirs;
        const bool magick = reference::Reference(*document, srgbProfile, width, height, theirs);
        if ((!magick && !reference::PsdToolsReference(file, width, height, theirs)) ||
            width != document->width || height != document->height) {
            std::printf("NO-REF   %s\n", file.c_str());
            continue;
        }
        ++comparable;
        const double psnr = reference::Psnr(ours, theirs);
        if (psnr >= threshold) {
            ++reached;
        } else if (!dumpFolder.empty()) {
            // Ours and theirs side by side, to look at what differs.
            const std::string name = file.substr(file.rfind('/') + 1);
            for (const auto& [suffix, pixels] :
                 {std::pair<const char*, const std::vector<uint8_t>*>{".ours.ppm", &ours},
                  {".theirs.ppm", &theirs}}) {
                FILE* out = std::fopen((dumpFolder + "/" + name + suffix).c_str(), "wb");
                if (out != nullptr) {
                    std::fprintf(out, "P6 %u %u 255\n", width, height);
                    std::fwrite(pixels->data(), 1, pixels->size(), out);
                    std::fclose(out);
                }
            }
        }
        std::printf(
            "%s %6.2f dB  %s (mode %d, depth %d, compression %d, profile %s, channels %d, layers "
            "%d)\n",
            psnr >= threshold ? "OK      " : "BELOW   ", psnr, file.c_str(), int(document->mode),
            document->depth, int(document->compression),
            document->iccProfile.empty() ? "none" : "embedded", document->channels,
            document->hasLayerCount ? document->layerCount : 9999);
    }
    std::printf(
        "\n%zu documents: %d converted, %d refused; %d comparable, %d (%.1f%%) at or "
        "above %.0f dB\n",
        files.size(), converted, refused, comparable, reached,
        comparable > 0 ? 100.0 * reached / comparable : 0.0, threshold);
    return 0;
}
