/*
 * Reads back, recursively, every regular file a smart event left below <base>/pic and turns it
 * into a map that tests can compare. SplitPictureName recognises the
 * "<stamp>_<src|target>__id<n>.jpg" shape, and ReadPictures keys each picture by its directory
 * below pic, its kind and its number minus the caller's base for that kind. Any other file is kept
 * under a "?" key, so stray files still show up in a comparison. FakePicture and EventDoc build
 * the inputs those tests feed to the saver.
 */
#include "EventFiles.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

// "<YYYY-MM-DD-HH-MM-SS>_<src|target>__id<n>.jpg" split into its parts; false otherwise.
bool SplitPictureName(const std::string& name, std::string& stamp, std::string& kind, int& number) {
    // Each '0' position of this shape must hold a digit and each '-' position must hold a '-', so
    // only a 19-character stamp of digits and dashes in exactly these places is accepted.
    static const std::string kShape = "0000-00-00-00-00-00";
    if (name.size() < kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i)
        if ((kShape[i] == '-') != (name[i] == '-') ||
            (kShape[i] == '0' && !std::isdigit(static_cast<unsigned char>(name[i]))))
            return false;
    stamp = name.substr(0, kShape.size());
    std::string rest = name.substr(kShape.size());
    // The two prefixes "_src__id" and "_target__id" cannot both match the same rest, so at most
    // one kind is taken; if neither matches, the name falls through to false.
    for (const char* k : {"src", "target"}) {
        const std::string prefix = std::string("_") + k + "__id";
        if (rest.rfind(prefix, 0) != 0) continue;
        const std::string digits = rest.substr(prefix.size());
        // The part after the prefix must be longer than ".jpg", so "_src__id.jpg" is rejected; the
        // number must have no leading zero, so "id07.jpg" and "id0.jpg" are rejected too.
        if (digits.size() <= 4 || digits.compare(digits.size() - 4, 4, ".jpg") != 0) return false;
        const std::string n = digits.substr(0, digits.size() - 4);
        if (n.empty() || n[0] == '0' || n.find_first_not_of("0123456789") != std::string::npos)
            return false;
        kind = k;
        number = std::stoi(n);
        return true;
    }
    return false;
}

}  // namespace

std::map<std::string, std::string> ReadPictures(const std::string& baseDir, int sourceBase,
                                                int targetBase, std::string* stamps) {
    std::map<std::string, std::string> files;
    std::set<std::string> seen;
    const fs::path pic = fs::path(baseDir) / "pic";
    std::error_code ec;
    // A missing pic directory yields an empty map rather than an error, which is what tests expect
    // when nothing was written.
    if (!fs::exists(pic, ec)) return files;
    for (auto it = fs::recursive_directory_iterator(pic, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string name = it->path().filename().string();
        std::string dir = it->path().parent_path().lexically_relative(pic).string();
        // Pictures directly in pic give "." here; clearing it makes their keys start with "/", as
        // in "/src#1".
        if (dir == ".") dir.clear();
        std::string stamp, kind;
        int number = 0;
        if (!SplitPictureName(name, stamp, kind, number)) {
            // For example, a "keep.txt" under pic/VFD comes back as "?VFD/keep.txt" with its
            // bytes.
            files["?" + it->path().lexically_relative(pic).string()] = bytes;
            continue;
        }
        seen.insert(stamp);
        // With sourceBase 6, a file "..._src__id7.jpg" in VFD becomes "VFD/src#1", so keys do not
        // depend on where the global counters stood.
        number -= kind == "src" ? sourceBase : targetBase;
        files[dir + "/" + kind + "#" + std::to_string(number)] = bytes;
    }
    if (stamps != nullptr) {
        stamps->clear();
        // The std::set gives the distinct stamps in sorted order, joined by single spaces; with no
        // pictures the string ends up empty.
        for (const std::string& s : seen) *stamps += (stamps->empty() ? "" : " ") + s;
    }
    return files;
}

std::string FakePicture(unsigned seed, std::size_t size) {
    // The generator is seeded with the given seed alone, so the same seed and size always give the
    // same bytes.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    if (size >= 2) {  // JPEG start marker, for the look of it
        bytes[0] = '\xFF';
        bytes[1] = '\xD8';
    }
    return bytes;
}

std::string EventDoc(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config version=\"1.0\">" + inner +
           "</config>";
}
