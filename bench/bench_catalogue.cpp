// Catalogue rebuild (4): 10,000 interface files of 1 KB in 20 modules, rebuilt for the short
// kind (every file read). Anchor: a bare std::filesystem scan that reads every file.
#include <fcntl.h>
#include <unistd.h>

#include "BenchCommon.h"
#include "catalogue/Catalogue.h"

namespace {

// Twenty module folders of 500 files each give 10,000 files, with ids m * 500 + f running from 0
// to 9999 without repeats, so no two file names collide.
constexpr int kModules = 20;
constexpr int kFilesPerModule = 500;
constexpr int kRepeats = 7;

void MakeTree(const std::string& root) {
    for (int m = 0; m < kModules; ++m) {
        const std::string dir = root + "/protocol_short/Module" + std::to_string(m);
        std::filesystem::create_directories(dir);
        for (int f = 0; f < kFilesPerModule; ++f) {
            const std::string id = std::to_string(m * kFilesPerModule + f);
            // A mix of the file-name forms: plain, paired, channel, paired with channel.
            std::string stem = "GetThing" + id;
            // Odd f gets the paired form and every third f gets the channel suffix, so f = 3 in
            // module 0 gives "GetThing3&SetThing3_x" and all four forms occur.
            if (f % 2) stem += "&SetThing" + id;
            if (f % 3 == 0) stem += "_x";
            std::string body =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config version=\"1.0\">\r\n";
            const std::string tail = "\r\n</config>\r\n";
            // The field lines overshoot 1024 bytes, and the resize then cuts the body to make room
            // for the 13-byte tail, so every file is exactly 1024 bytes, which is what the byte
            // check in main relies on.
            while (body.size() < 1024)
                body.append("\t<field")
                    .append(id)
                    .append(">value</field")
                    .append(id)
                    .append(">\r\n");
            body.resize(1024 - tail.size());
            body += tail;
            std::string path = dir;
            path.append("/").append(stem).append(".xml");
            bench::WriteFile(path, body);
        }
    }
}

// Reads each file whole through raw open/read in 8 KB chunks and sums the sizes; a file that
// cannot be opened is skipped, which lowers the total and fails the byte check.
std::size_t BareScan(const std::string& root) {
    std::size_t bytes = 0;
    std::vector<char> buffer(8192);
    for (const auto& module : std::filesystem::directory_iterator(root + "/protocol_short")) {
        for (const auto& file : std::filesystem::directory_iterator(module.path())) {
            const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::string content;
            for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
                content.append(buffer.data(), static_cast<std::size_t>(n));
            ::close(fd);
            bytes += content.size();
        }
    }
    return bytes;
}

}  // namespace

int main() {
    bench::TempDir dir;
    MakeTree(dir.path());
    // The untimed first pass pulls every file into the page cache, so neither timed side pays for
    // the first read from disk.
    std::size_t bytes = BareScan(dir.path());  // warms the cache for both
    std::vector<double> real, anchor;
    std::size_t records = 0;
    for (int i = 0; i < kRepeats; ++i) {
        anchor.push_back(bench::TimeIt([&] { bytes = BareScan(dir.path()); }));
        // Built anew each repeat but outside the timed lambda, so only RebuildCatalogue is
        // measured.
        CCatalogue catalogue(dir.path(), "580297");
        real.push_back(bench::TimeIt([&] { catalogue.RebuildCatalogue(kLinkShort); }));
        records = catalogue.Records().size();
    }
    const auto files = static_cast<std::size_t>(kModules) * kFilesPerModule;
    // Each file must give at least one record, and the anchor must have read 10,000 × 1024 =
    // 10,240,000 bytes.
    const bool ok = records >= files && bytes == files * 1024;
    const double r = bench::Median(real), a = bench::Median(anchor);
    std::printf(
        "%zu records, %zu bytes read by the anchor; rebuild %.1f ms, scan %.1f ms (medians of "
        "%d)\n",
        records, bytes, r * 1e3, a * 1e3, kRepeats);
    // The row passes when the median rebuild takes no more than 1.5 times the median bare scan.
    bench::Result(4, "Catalogue rebuild 10k files", bench::Fmt("%.1f ms", r * 1e3),
                  bench::Fmt("%.1f ms fs scan+read", a * 1e3), r / a, "<= 1.50 x anchor",
                  ok && r / a <= 1.5);
    return 0;
}
