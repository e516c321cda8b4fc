// Writes the writer's ready-made fixtures to disk, for benchmarks and manual runs,
// and reports how long writing took beside a plain sequential write of as many
// bytes measured in the same run.
//
//   aaf_fixture large PATH [ESSENCE_BYTES] [pcm|wav]   one big essence, 4096-byte sectors
//   aaf_fixture timeline PATH [CLIPS] [TRACKS]         a long timeline with gain and fades
//   aaf_fixture locator PATH [BYTES]                   a clip of linked media whose locator
//                                                      is BYTES long (32,000), beside an
//                                                      embedded clip

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/aaf_writer.hpp"

namespace aw = zembrix::aaf_writer;
namespace fs = std::filesystem;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A plain write of `bytes` bytes in 8 MiB blocks, the baseline for the writer.
double plain_write_seconds(const fs::path& path, std::uint64_t bytes) {
    const auto start = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path.string());
    std::vector<std::byte> block(std::size_t{8} << 20);
    for (std::uint64_t done = 0; done < bytes;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), bytes - done));
        aw::pattern_bytes(done, std::span(block.data(), n));
        if (std::fwrite(block.data(), 1, n, f) != n) throw std::runtime_error("write failed");
        done += n;
    }
    std::fclose(f);
    const double s = seconds_since(start);
    fs::remove(path);
    return s;
}

// About the size of the file to come: the essence bytes (the baseline's first run).
std::uint64_t doc_size_hint(const aw::Document& doc) {
    std::uint64_t n = 0;
    for (const auto& e : doc.essences) n += e.stream_size();
    return n;
}

int usage() {
    std::fprintf(stderr,
                 "usage: aaf_fixture large PATH [ESSENCE_BYTES] [pcm|wav]\n"
                 "       aaf_fixture timeline PATH [CLIPS] [TRACKS]\n"
                 "       aaf_fixture locator PATH [BYTES]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    const fs::path path = argv[2];
    try {
        aw::Document doc;
        aw::WriteOptions options;
        if (kind == "large") {
            const std::uint64_t bytes =
                argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 4'600'000'000ull;
            const bool wav = argc > 4 && std::string(argv[4]) == "wav";
            doc = aw::large_essence_document(bytes,
                                             wav ? aw::EssenceFormat::wav : aw::EssenceFormat::pcm);
            options.sector_size = 4096;
        } else if (kind == "timeline") {
            aw::TimelineShape shape;
            if (argc > 3) shape.clips = std::strtoull(argv[3], nullptr, 10);
            if (argc > 4) shape.tracks = std::strtoull(argv[4], nullptr, 10);
            shape.gap = 2;
            shape.fade = 3;
            shape.curve_every = 4;
            doc = aw::timeline_document(shape);
        } else if (kind == "locator") {
            const std::size_t bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 32000;
            std::string locator = "file:///";
            while (locator.size() + 6 + 5 < bytes) locator += "d/";
            locator += "a.wav";
            const aw::AudioChain embedded =
                doc.add_embedded_audio({.name = "embedded", .pcm = aw::ramp_pcm(48000, 1, 16)});
            const aw::AudioChain linked =
                doc.add_embedded_audio({.name = "linked",
                                        .pcm = aw::ramp_pcm(48000, 1, 16),
                                        .embed = false,
                                        .locators = {{aw::Locator::Kind::network, locator}}});
            aw::Mob& comp = doc.add_composition("Long locator");
            comp.slots.push_back(aw::timeline_slot(1, "A1", aw::Rational{25, 1},
                                                   aw::source_clip(embedded.master, 1, 25)));
            comp.slots.push_back(aw::timeline_slot(2, "A2", aw::Rational{25, 1},
                                                   aw::source_clip(linked.master, 1, 25)));
        } else {
            return usage();
        }
        // The baseline runs before and after the writer, so that neither gains from the
        // state the other leaves in the page cache.
        fs::path baseline = path;
        baseline += ".baseline";
        const double before = plain_write_seconds(baseline, doc_size_hint(doc));
        const auto start = std::chrono::steady_clock::now();
        aw::write_aaf(doc, path, options);
        const double written = seconds_since(start);
        const std::uint64_t size = fs::file_size(path);
        const double plain = (before + plain_write_seconds(baseline, size)) / 2;
        std::printf(
            "%s: %llu bytes in %.2f s (%.0f MB/s); plain write of as many bytes %.2f s; ratio "
            "%.2f\n",
            path.c_str(), static_cast<unsigned long long>(size), written, size / written / 1e6,
            plain, written / plain);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aaf_fixture: %s\n", e.what());
        return 1;
    }
    return 0;
}
