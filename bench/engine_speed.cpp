// Times our own engine (open, decode and JPEG encode) on a photo-like
// 4000x3000 8-bit RGB RLE document, its strips on every processor and with
// one encoder, next to cjpeg encoding the same pixels from a PPM file, to
// libjpeg-turbo encoding them alone and to DevIL's load plus save of the
// same file, with the strips' file checked against the one encoder's (size,
// and pixels decoded by libjpeg); then the same engine figures for the same
// picture in every other colour mode that goes through a colour profile
// (CMYK, Lab, RGB with a profile that is not sRGB, 8 and 16 bits, all RLE)
// and a ZIP-compressed 16-bit one, each against the RGB figure and cjpeg's;
// and for an 8000x8000 document of 56 channels (colour, transparency, saved
// selections) whose ZIP composite is small but inflates to 3.4 GB, next to
// the same header followed by junk. Each figure is the median of several
// runs, each in a process of its own, which also reports its peak resident
// memory.
//
//   engine_speed [--runs N] [--quality Q] [--subsample] [--threads N] [--keep]
//
// --threads: the engine's threads (0, the default: one a processor it may
// use; taskset narrows them). Each strips' figure comes with its processor
// time, and the part of it the decoding thread does alone, which bounds what
// more processors can gain. --keep leaves the documents in their folder,
// with photo.ppm (the photo's pixels for cjpeg), to time or profile one alone:
//   engine_speed --child engine FILE OUT.jpg QUALITY 0|1 [THREADS]
//
// The documents are made with ImageMagick in a temporary folder (the Lab and
// ZIP ones by this program: ImageMagick writes Lab pictures as RGB
// documents and PSD composites with RLE only).
#include "BenchFigures.h"
#include "Engine.h"

#include <dlfcn.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

int ChildEngine(const std::string& file, const std::string& out, int quality, bool subsample,
                int threads) {
    const double start = bench::NowMs();
    const auto document = engine::OpenDocument(file);
    engine::JpegOptions options;
    options.quality = quality;
    options.subsample = subsample;
    options.threads = threads;
    engine::WriteJpeg(*document, out, options);
    // The processor time of the calling thread (opening, decoding ahead of
    // the strips, writing) and of the whole process.
    rusage caller{};
    rusage all{};
    ::getrusage(RUSAGE_THREAD, &caller);
    ::getrusage(RUSAGE_SELF, &all);
    auto ms = [](const rusage& usage) {
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    std::printf("%.2f %ld %.2f %.2f\n", bench::NowMs() - start, bench::PeakKb(), ms(caller),
                ms(all));
    return 0;
}

// The same for a document that must be refused: the time and memory it
// takes to say so.
int ChildRefusal(const std::string& file, const std::string& out) {
    const double start = bench::NowMs();
    try {
        const auto document = engine::OpenDocument(file);
        engine::WriteJpeg(*document, out, engine::JpegOptions{});
    } catch (const engine::FormatError& error) {
        std::printf("%.2f %ld\n", bench::NowMs() - start, bench::PeakKb());
        std::fprintf(stderr, "%s\n", error.message.c_str());
        return 0;
    }
    std::printf("-1 -1\n");
    return 1;
}

int ChildLibjpeg(const std::string& file, int quality, bool subsample) {
    const auto document = engine::OpenDocument(file);
    std::vector<uint8_t> pixels;
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        pixels.insert(pixels.end(), row, row + size_t(document->width) * 3);
    });
    const double start = bench::NowMs();
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = document->width;
    info.image_height = document->height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (!subsample) {
        info.comp_info[0].h_samp_factor = 1;
        info.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    for (uint32_t y = 0; y < document->height; ++y) {
        JSAMPROW row = pixels.data() + size_t(y) * document->width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::free(memory);
    std::printf("%.2f %ld\n", bench::NowMs() - start, bench::PeakKb());
    return 0;
}

// cjpeg as a process of its own, started here and timed to its end; its
// peak memory as the system accounts it.
int ChildCjpeg(const std::string& ppm, const std::string& out, int quality, bool subsample) {
    const std::string q = std::to_string(quality);
    const char* sampling = subsample ? "2x2" : "1x1";
    const double start = bench::NowMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("cjpeg", "cjpeg", "-quality", q.c_str(), "-sample", sampling, "-outfile",
                 out.c_str(), ppm.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::printf("-1 -1\n");
        return 1;
    }
    std::printf("%.2f %ld\n", bench::NowMs() - start, usage.ru_maxrss);
    return 0;
}

// A JPEG's pixels as libjpeg decodes them; empty when it cannot.
std::vector<uint8_t> DecodeJpeg(const std::string& path) {
    std::vector<uint8_t> pixels;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return pixels;
    }
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t row = size_t(info.output_width) * size_t(info.output_components);
    pixels.resize(row * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW into = pixels.data() + row * info.output_scanline;
        jpeg_read_scanlines(&info, &into, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return pixels;
}

long FileSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    return file ? long(file.tellg()) : -1;
}

// How the strips' file compares with the one encoder's: its size, and
// whether it decodes to the same pixels.
std::string Compared(const std::string& strips, const std::string& one) {
    const std::vector<uint8_t> a = DecodeJpeg(strips);
    const std::vector<uint8_t> b = DecodeJpeg(one);
    char text[160];
    std::snprintf(text, sizeof text, "size %+.3f%%, pixels %s",
                  100.0 * double(FileSize(strips) - FileSize(one)) / double(FileSize(one)),
                  !a.empty() && a == b ? "identical" : "DIFFERENT");
    return text;
}

// The photo's pixels as a PPM file, for cjpeg.
bool WritePpm(const std::string& from, const std::string& to) {
    const auto document = engine::OpenDocument(from);
    std::ofstream file(to, std::ios::binary);
    file << "P6\n" << document->width << " " << document->height << "\n255\n";
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        file.write(reinterpret_cast<const char*>(row), std::streamsize(document->width) * 3);
    });
    return bool(file);
}

int ChildDevil(const std::string& file, const std::string& out) {
    void* il = ::dlopen("libIL.so.1", RTLD_NOW);
    if (il == nullptr) {
        std::printf("-1 -1\n");
        return 0;
    }
    auto init = reinterpret_cast<void (*)()>(::dlsym(il, "ilInit"));
    auto gen = reinterpret_cast<void (*)(int, unsigned*)>(::dlsym(il, "ilGenImages"));
    auto bind = reinterpret_cast<void (*)(unsigned)>(::dlsym(il, "ilBindImage"));
    auto load = reinterpret_cast<unsigned char (*)(const char*)>(::dlsym(il, "ilLoadImage"));
    auto save = reinterpret_cast<unsigned char (*)(const char*)>(::dlsym(il, "ilSaveImage"));
    init();
    unsigned image = 0;
    gen(1, &image);
    bind(image);
    ::unlink(out.c_str());
    const double start = bench::NowMs();
    const bool ok = load(file.c_str()) != 0 && save(out.c_str()) != 0;
    std::printf("%.2f %ld\n", ok ? bench::NowMs() - start : -1.0, bench::PeakKb());
    return 0;
}

struct Figure {
    double ms = 0;
    long peakKb = 0;
    double callerCpuMs = -1;  // the engine's calling thread's processor time
    double cpuMs = -1;        // the engine's whole processor time
};

// Runs this program as a child with the arguments, several times; the medians.
Figure Measure(const std::string& self, const std::vector<std::string>& arguments, int runs) {
    std::vector<double> times;
    std::vector<long> peaks;
    std::vector<double> callers;
    std::vector<double> cpus;
    for (int run = 0; run < runs; ++run) {
        std::string command = "'" + self + "' --child";
        for (const std::string& argument : arguments) {
            command += " '" + argument + "'";
        }
        FILE* pipe = ::popen(command.c_str(), "r");
        double ms = -1;
        long peak = -1;
        double caller = -1;
        double cpu = -1;
        if (pipe != nullptr) {
            if (std::fscanf(pipe, "%lf %ld %lf %lf", &ms, &peak, &caller, &cpu) < 2) {
                ms = -1;
            }
            ::pclose(pipe);
        }
        times.push_back(ms);
        peaks.push_back(peak);
        callers.push_back(caller);
        cpus.push_back(cpu);
    }
    std::sort(peaks.begin(), peaks.end());
    return {bench::Median(times), peaks[peaks.size() / 2], bench::Median(callers),
            bench::Median(cpus)};
}

// What the processor times say of more processors: the thread decoding
// ahead of the strips does its part alone, the rest is shared by all, so
// N processors take at least the larger of the two (start-up aside).
std::string Model(const Figure& figure) {
    if (figure.cpuMs <= 0 || figure.callerCpuMs <= 0) {
        return "no processor times";
    }
    char text[200];
    auto bound = [&](int n) { return std::max(figure.callerCpuMs, figure.cpuMs / n); };
    std::snprintf(text, sizeof text,
                  "cpu %.0f ms, %.0f ms of it on the decoding thread; at least %.0f / %.0f / %.0f "
                  "/ %.0f ms on 1 / 2 / 4 / 8 processors",
                  figure.cpuMs, figure.callerCpuMs, bound(1), bound(2), bound(4), bound(8));
    return text;
}

void Put(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    }
}

// A PSD's header and its empty colour mode data and image resources, up to
// the layer section.
std::string Header(int channels, uint32_t width, uint32_t height, int depth, int mode) {
    std::string out = "8BPS";
    Put(out, 1, 2);
    out.append(6, '\0');
    Put(out, uint64_t(channels), 2);
    Put(out, height, 4);
    Put(out, width, 4);
    Put(out, uint64_t(depth), 2);
    Put(out, uint64_t(mode), 2);
    Put(out, 0, 4);
    Put(out, 0, 4);
    return out;
}

// The same picture as a 16-bit RGB document with a ZIP-with-prediction
// composite (ImageMagick writes PSD composites with RLE only).
bool WriteZip16(const std::string& from, const std::string& to) {
    const auto document = engine::OpenDocument(from);
    const uint32_t w = document->width;
    const uint32_t h = document->height;
    std::string planes;
    planes.reserve(size_t(w) * h * 6);
    std::vector<std::string> channel(3);
    engine::DecodeComposite(*document, [&](const uint8_t* row) {
        for (int c = 0; c < 3; ++c) {
            uint16_t previous = 0;
            for (uint32_t x = 0; x < w; ++x) {
                const auto value = static_cast<uint16_t>(row[x * 3 + uint32_t(c)] * 257);
                Put(channel[size_t(c)], static_cast<uint16_t>(value - previous), 2);
                previous = value;
            }
        }
    });
    for (const std::string& plane : channel) {
        planes += plane;
    }
    uLongf size = compressBound(static_cast<uLong>(planes.size()));
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(planes.data()), static_cast<uLong>(planes.size()),
                  6) != Z_OK) {
        return false;
    }
    packed.resize(size);
    std::string out = Header(3, w, h, 16, 3);
    Put(out, 0, 4);
    Put(out, 3, 2);
    out += packed;
    std::ofstream file(to, std::ios::binary);
    file.write(out.data(), std::streamsize(out.size()));
    return bool(file);
}

// The header of an 8-bit RGB document of 8000x8000 with 56 channels whose
// first extra channel is the transparency (a layer count of -1), up to its
// ZIP composite's data.
std::string ManyChannelsHeader() {
    std::string out = Header(56, 8000, 8000, 8, 3);
    Put(out, 12, 4);  // layer section: layer info of 4 bytes, an empty mask
    Put(out, 4, 4);
    Put(out, 0xffff, 2);
    Put(out, 0, 2);
    Put(out, 0, 4);
    Put(out, 2, 2);
    return out;
}

// Gradients in the colour channels, an opaque transparency and 52 empty
// saved selections: 3.4 GB of samples in about 3.5 MB, as deflate allows.
bool WriteManyChannels(const std::string& to) {
    std::ofstream file(to, std::ios::binary);
    const std::string header = ManyChannelsHeader();
    file.write(header.data(), std::streamsize(header.size()));
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK) {
        return false;
    }
    constexpr uint32_t kSide = 8000;
    std::vector<uint8_t> row(kSide);
    std::vector<uint8_t> packed(1 << 20);
    bool ok = true;
    for (int channel = 0; channel < 56 && ok; ++channel) {
        for (uint32_t y = 0; y < kSide && ok; ++y) {
            for (uint32_t x = 0; x < kSide; ++x) {
                row[x] = static_cast<uint8_t>(channel == 0   ? x * 255 / kSide
                                              : channel == 1 ? y * 255 / kSide
                                              : channel == 2 ? 128
                                              : channel == 3 ? 255
                                                             : 0);
            }
            const bool last = channel == 55 && y == kSide - 1;
            stream.next_in = row.data();
            stream.avail_in = kSide;
            int status = Z_OK;
            do {
                stream.next_out = packed.data();
                stream.avail_out = static_cast<uInt>(packed.size());
                status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
                ok = status != Z_STREAM_ERROR;
                file.write(reinterpret_cast<const char*>(packed.data()),
                           std::streamsize(packed.size() - stream.avail_out));
            } while (ok && (stream.avail_out == 0 || (last && status != Z_STREAM_END)));
        }
    }
    deflateEnd(&stream);
    return ok && bool(file);
}

// The same header followed by as many bytes of junk.
bool WriteManyChannelsJunk(const std::string& like, const std::string& to) {
    std::ifstream original(like, std::ios::binary | std::ios::ate);
    const auto size = static_cast<size_t>(original.tellg());
    std::string out = ManyChannelsHeader();
    uint32_t state = 12345;
    while (out.size() < size) {
        state = state * 1664525u + 1013904223u;
        out.push_back(static_cast<char>(state >> 24));
    }
    std::ofstream file(to, std::ios::binary);
    file.write(out.data(), std::streamsize(out.size()));
    return bool(file);
}

// PackBits, as PSD's RLE rows are stored: runs of three bytes or more,
// literals between them, as Photoshop and ImageMagick write it (runs of two
// would cut a literal for no gain and slow the decoding down).
void PackBits(const uint8_t* data, size_t size, std::string& out) {
    auto runAt = [&](size_t i) {
        size_t run = 1;
        while (i + run < size && run < 128 && data[i + run] == data[i]) {
            ++run;
        }
        return run;
    };
    size_t i = 0;
    while (i < size) {
        const size_t run = runAt(i);
        if (run >= 3) {
            out.push_back(static_cast<char>(257 - run));
            out.push_back(static_cast<char>(data[i]));
            i += run;
            continue;
        }
        const size_t start = i;
        while (i < size && i - start < 128 && runAt(i) < 3) {
            ++i;
        }
        out.push_back(static_cast<char>(i - start - 1));
        out.append(reinterpret_cast<const char*>(data + start), i - start);
    }
}

// The same picture as a Lab document of 8 or 16 bits with an RLE composite,
// converted from sRGB by Little CMS.
bool WriteLab(const std::string& from, const std::string& to, int depth) {
    const auto document = engine::OpenDocument(from);
    const uint32_t w = document->width;
    const uint32_t h = document->height;
    const int bytes = depth / 8;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab = cmsCreateTransform(
        srgb, TYPE_RGB_8, lab, depth == 8 ? TYPE_Lab_8 : TYPE_Lab_16, INTENT_PERCEPTUAL, 0);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    if (toLab == nullptr) {
        return false;
    }
    std::vector<std::string> planes(3);
    std::vector<std::string> counts(3);
    std::vector<uint8_t> samples(size_t(w) * 3 * size_t(bytes));
    std::vector<uint8_t> row(size_t(w) * size_t(bytes));
    engine::DecodeComposite(*document, [&](const uint8_t* rgb) {
        cmsDoTransform(toLab, rgb, samples.data(), w);
        for (size_t c = 0; c < 3; ++c) {
            for (uint32_t x = 0; x < w; ++x) {
                const size_t at = size_t(x) * 3 + c;
                if (bytes == 1) {
                    row[x] = samples[at];
                } else {
                    uint16_t value = 0;
                    std::memcpy(&value, &samples[at * 2], 2);
                    row[size_t(x) * 2] = static_cast<uint8_t>(value >> 8);
                    row[size_t(x) * 2 + 1] = static_cast<uint8_t>(value & 0xff);
                }
            }
            const size_t before = planes[c].size();
            PackBits(row.data(), row.size(), planes[c]);
            Put(counts[c], planes[c].size() - before, 2);
        }
    });
    cmsDeleteTransform(toLab);
    std::string out = Header(3, w, h, depth, 9);
    Put(out, 0, 4);
    Put(out, 1, 2);
    for (const std::string& count : counts) {
        out += count;
    }
    for (const std::string& plane : planes) {
        out += plane;
    }
    std::ofstream file(to, std::ios::binary);
    file.write(out.data(), std::streamsize(out.size()));
    return bool(file);
}

bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
        const std::string what = argv[2];
        try {
            if (what == "engine" && (argc == 7 || argc == 8)) {
                return ChildEngine(argv[3], argv[4], std::atoi(argv[5]), argv[6][0] == '1',
                                   argc == 8 ? std::atoi(argv[7]) : 0);
            }
            if (what == "cjpeg" && argc == 7) {
                return ChildCjpeg(argv[3], argv[4], std::atoi(argv[5]), argv[6][0] == '1');
            }
            if (what == "refusal" && argc == 5) {
                return ChildRefusal(argv[3], argv[4]);
            }
            if (what == "libjpeg" && argc == 6) {
                return ChildLibjpeg(argv[3], std::atoi(argv[4]), argv[5][0] == '1');
            }
            if (what == "devil" && argc == 5) {
                return ChildDevil(argv[3], argv[4]);
            }
        } catch (const engine::FormatError& error) {
            std::fprintf(stderr, "%s\n", error.message.c_str());
        } catch (const engine::WriteFailure& error) {
            std::fprintf(stderr, "%s\n", error.message.c_str());
        }
        std::printf("-1 -1\n");
        return 1;
    }
    int runs = 5;
    int quality = 85;
    bool subsample = false;
    bool keep = false;
    int threads = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--quality") == 0 && i + 1 < argc) {
            quality = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            threads = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[i], "--subsample") == 0) {
            subsample = true;
        }
    }
    char folderTemplate[] = "/tmp/engine_speed-XXXXXX";
    const char* made = ::mkdtemp(folderTemplate);
    if (made == nullptr) {
        return 1;
    }
    const std::string folder = made;
    const std::string photo = folder + "/photo.psd";
    const std::string ppm = folder + "/photo.ppm";
    const std::string channels56 = folder + "/channels56.psd";
    const std::string junk56 = folder + "/junk56.psd";
    std::fprintf(stderr, "making the documents in %s...\n", folder.c_str());
    // A photo-like picture: a fractal plasma, smoothed a little.
    if (!Run("convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -depth 8 -compress RLE '" +
             photo + "'") ||
        !WritePpm(photo, ppm) || !WriteManyChannels(channels56) ||
        !WriteManyChannelsJunk(channels56, junk56)) {
        std::fprintf(stderr, "the documents could not be made\n");
        return 1;
    }
    // The other documents: label, file, and how to make it from the photo.
    const std::string icc = "/usr/share/color/icc/ghostscript/";
    auto convert = [&](const std::string& options, const std::string& file) {
        return Run("convert '" + photo + "' -profile " + icc + "srgb.icc " + options +
                   " -compress RLE '" + file + "'");
    };
    struct Other {
        const char* label;
        std::string file;
        std::function<bool(const std::string&)> make;
    };
    const std::vector<Other> others = {
        {"RGB 16-bit", "rgb16.psd", [&](auto& f) { return convert("-depth 16", f); }},
        {"RGB 8-bit, Adobe RGB profile", "a98.psd",
         [&](auto& f) { return convert("-profile " + icc + "a98.icc", f); }},
        {"RGB 16-bit, Adobe RGB profile", "a98-16.psd",
         [&](auto& f) { return convert("-profile " + icc + "a98.icc -depth 16", f); }},
        {"CMYK 8-bit with a profile", "cmyk.psd",
         [&](auto& f) { return convert("-profile " + icc + "default_cmyk.icc", f); }},
        {"CMYK 16-bit with a profile", "cmyk16.psd",
         [&](auto& f) { return convert("-profile " + icc + "default_cmyk.icc -depth 16", f); }},
        {"Lab 8-bit", "lab.psd", [&](auto& f) { return WriteLab(photo, f, 8); }},
        {"Lab 16-bit", "lab16.psd", [&](auto& f) { return WriteLab(photo, f, 16); }},
        {"16-bit ZIP", "zip16.psd", [&](auto& f) { return WriteZip16(photo, f); }},
    };
    for (const Other& other : others) {
        if (!other.make(folder + "/" + other.file)) {
            std::fprintf(stderr, "could not make the %s document\n", other.label);
            return 1;
        }
    }
    char self[4096] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return 1;
    }
    const std::string q = std::to_string(quality);
    const std::string s = subsample ? "1" : "0";
    const std::string t = std::to_string(threads);
    const std::string out = folder + "/out.jpg";
    const std::string one = folder + "/one.jpg";
    const bool haveCjpeg = Run("command -v cjpeg >/dev/null");
    const Figure cjpeg = haveCjpeg
                             ? Measure(self, {"cjpeg", ppm, folder + "/cjpeg.jpg", q, s}, runs)
                             : Figure{-1, -1};
    auto againstCjpeg = [&](double ms) { return haveCjpeg ? ms / cjpeg.ms : -1.0; };
    const Figure ours = Measure(self, {"engine", photo, out, q, s, t}, runs);
    const Figure single = Measure(self, {"engine", photo, one, q, s, "1"}, runs);
    const Figure encoder = Measure(self, {"libjpeg", photo, q, s}, runs);
    const Figure devil = Measure(self, {"devil", photo, folder + "/devil.jpg"}, runs);
    const double pixels8 = 4000.0 * 3000.0 * 3.0 / 1024.0;
    std::printf(
        "photo-like 4000x3000 RGB 8-bit RLE, quality %d, %s, threads %s, medians of %d "
        "runs, each from its start to its end in its own process:\n",
        quality, subsample ? "4:2:0" : "4:4:4", threads == 0 ? "one a processor" : t.c_str(), runs);
    std::printf(
        "  engine open + decode + encode: %8.1f ms, peak memory %ld kB (%.0f%% of the "
        "decoded 8-bit pixels)\n",
        ours.ms, ours.peakKb, 100.0 * double(ours.peakKb) / pixels8);
    std::printf("  the same with one encoder:     %8.1f ms, peak memory %ld kB\n", single.ms,
                single.peakKb);
    std::printf("  strips' %s\n", Model(ours).c_str());
    std::printf("  strips against one encoder:    %s\n", Compared(out, one).c_str());
    if (haveCjpeg) {
        std::printf(
            "  cjpeg on the same pixels:      %8.1f ms  -> engine / cjpeg = %.2f (one "
            "encoder %.2f)\n",
            cjpeg.ms, againstCjpeg(ours.ms), againstCjpeg(single.ms));
    } else {
        std::printf("  cjpeg: not installed (Debian's libjpeg-turbo-progs)\n");
    }
    std::printf("  libjpeg-turbo encode alone:    %8.1f ms  -> engine / encoder = %.2f\n",
                encoder.ms, ours.ms / encoder.ms);
    std::printf("  DevIL load + save:             %8.1f ms  -> engine / DevIL = %.2f\n", devil.ms,
                ours.ms / devil.ms);
    std::printf(
        "the same picture in other modes, all RLE but the last (engine / cjpeg, one "
        "encoder's in brackets):\n");
    for (const Other& other : others) {
        const std::string file = folder + "/" + other.file;
        const Figure figure = Measure(self, {"engine", file, out, q, s, t}, runs);
        const Figure alone = Measure(self, {"engine", file, one, q, s, "1"}, runs);
        std::printf(
            "  engine on the %-30s %8.1f ms (%.2f x RGB 8-bit, %.2f x cjpeg (%.2f)), "
            "peak memory %ld kB; %s\n",
            (std::string(other.label) + ":").c_str(), figure.ms, figure.ms / ours.ms,
            againstCjpeg(figure.ms), againstCjpeg(alone.ms), figure.peakKb,
            Compared(out, one).c_str());
        std::printf("    strips' %s\n", Model(figure).c_str());
    }
    const Figure many = Measure(self, {"engine", channels56, out, q, s}, runs);
    std::printf("  engine on the 8000x8000 56-channel ZIP document: %8.1f ms, peak memory %ld kB\n",
                many.ms, many.peakKb);
    const Figure junk = Measure(self, {"refusal", junk56, out}, runs);
    std::printf("  engine refusing its header with junk:          %8.1f ms, peak memory %ld kB\n",
                junk.ms, junk.peakKb);
    if (keep) {
        std::printf("the documents are in %s\n", folder.c_str());
    } else {
        Run("rm -rf '" + folder + "'");
    }
    return 0;
}
