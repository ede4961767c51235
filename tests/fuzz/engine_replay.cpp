// Feeds files to the fuzzing entry point without libFuzzer, so that the
// sanitizer run of the test suite replays every crash fixture and every
// malformed corpus document with the normal compiler.
//
//   engine_replay FILE_OR_FOLDER...
#include <dirent.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Replay(const std::string& path, int& count) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                Replay(path + "/" + name, count);
            }
        }
        ::closedir(dir);
        return;
    }
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++count;
}

}  // namespace

int main(int argc, char* argv[]) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        Replay(argv[i], count);
    }
    std::printf("%d files replayed\n", count);
    return 0;
}
