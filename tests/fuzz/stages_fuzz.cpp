// libFuzzer target: any bytes as an input file of the batch, through the
// stages as the runner calls them: the pre-check, the timeline stage (open,
// collect, render into a temporary folder) and, when it wrote nothing, the raw
// path. The stages may only end normally, with FileFailure or with
// NothingPlays (every clip muted); anything else
// (another exception, a crash, a sanitizer report, an allocation beyond the
// fuzzer's memory limits) is a finding. Linked sources are looked for in a
// small media folder the harness writes once (see media_dir).
//
// Memory may follow what the file holds and what its tracks need, and a small
// file can describe hours of timeline: inputs whose tracks would exceed
// kTrackBudget bytes skip the timeline stage (the raw path still runs).

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aaf/model.hpp"
#include "audio/wav.hpp"
#include "common/log.hpp"
#include "tests/support/aaf_writer.hpp"
#include "timeline/extractor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zembrix;

constexpr double kTrackBudget = 64.0 * 1024 * 1024;  // bytes of all tracks' samples
constexpr int kMaxDepth = 200;

class QuietLog : public Log {
  public:
    void log(const std::string& message) override { bytes_ += message.size(); }

  private:
    std::size_t bytes_ = 0;
};

// One folder for the whole run, emptied after each input.
const fs::path& work_dir() {
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "zembrix-stages-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return dir;
}

// A media folder for linked sources, written once: the files the seeds'
// locators name (mono and stereo WAV, 24-bit, AIFF at 44.1 kHz, AIFF-C sowt).
const fs::path& media_dir() {
    static const fs::path dir = [] {
        namespace aw = zembrix::aaf_writer;
        std::string pattern = (fs::temp_directory_path() / "zembrix-stages-media-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        const fs::path media = pattern;
        const auto put = [&media](const char* name, const aw::Bytes& bytes) {
            std::ofstream file(media / name, std::ios::binary);
            file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
            if (!file) std::abort();
        };
        put("mono.wav", aw::wav_file(1, 48000, 16, aw::ramp_pcm(480, 1, 16)));
        put("stereo24.wav", aw::wav_file(2, 48000, 24, aw::ramp_pcm(480, 2, 24)));
        put("tone44.aif",
            aw::aiff_file(aw::EssenceFormat::aiff, 1, 44100, 16, aw::ramp_pcm(441, 1, 16)));
        put("sowt.aifc",
            aw::aiff_file(aw::EssenceFormat::aifc_sowt, 2, 48000, 16, aw::ramp_pcm(480, 2, 16)));
        return media;
    }();
    return dir;
}

// Clips and other components below `c`: no track gets more channels than that.
std::size_t count_components(const aaf::Component& c, int depth) {
    if (depth > kMaxDepth) return 0;
    std::size_t n = 1;
    for (const auto& list : {c.components(), c.input_segments()}) {
        if (!list) continue;
        for (const aaf::Component& x : *list) n += count_components(x, depth + 1);
    }
    return n;
}

// The bytes the tracks of the first top-level composition could take: its
// longest slot (timecode aside) at the first audio essence's rate, 4 bytes a
// sample, for as many channels as it has components.
double track_bytes(const aaf::File& file) {
    double rate = 48000.0;
    for (const aaf::EssenceData& essence : file.essence_data()) {
        try {
            const std::vector<std::byte> data = essence.read();
            if (!audio::is_riff_wave(data)) continue;
            rate = std::max(rate, static_cast<double>(audio::detect_wav_format(data).sample_rate));
            break;
        } catch (const std::exception&) {
        }
    }
    const std::vector<aaf::Mob> compositions = file.top_level_compositions();
    if (compositions.empty()) return 0.0;
    double seconds = 0.0;
    std::size_t channels = 2;
    for (const aaf::Slot& slot : compositions.front().slots()) {
        const std::optional<aaf::Component> segment = slot.segment();
        if (!segment) continue;
        channels += count_components(*segment, 0);
        const std::optional<std::int64_t> length = segment->length();
        if (!length || segment->is("Timecode") || segment->is("EdgeCode")) continue;
        // A slot without a usable rate is taken at one unit a second.
        double units_per_second = 1.0;
        if (const auto r = slot.edit_rate(); r && r->numerator > 0 && r->denominator > 0)
            units_per_second = static_cast<double>(r->numerator) / r->denominator;
        seconds = std::max(seconds, static_cast<double>(*length) / units_per_second);
    }
    return seconds * rate * 4.0 * static_cast<double>(channels);
}

bool timeline_fits(const fs::path& input) {
    try {
        return track_bytes(aaf::File::open(input)) <= kTrackBudget;
    } catch (const std::exception&) {
        return true;  // the stage meets the same failure and handles it
    }
}

void empty_folder(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = work_dir();
    empty_folder(dir);
    const fs::path input = dir / "input.aaf";
    const fs::path out = dir / "out";
    {
        std::ofstream file(input, std::ios::binary);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!file) std::abort();
    }
    fs::create_directory(out);

    QuietLog log;
    // Inputs of odd size also start their stems at the first clip, as Broadcast WAV.
    timeline::OutputOptions options;
    options.start_at_first_clip = options.bwf = size % 2 == 1;
    timeline::Extractor extractor(log, {media_dir()}, options);
    (void)timeline::verify_aaf_essence_references(input);
    try {
        int tracks = 0;
        if (timeline_fits(input)) tracks = extractor._extract_timeline_clips(input, out, "fuzz");
        if (tracks == 0) (void)extractor._extract_essence_objects(input, out, "fuzz");
    } catch (const timeline::FileFailure&) {
    } catch (const timeline::NothingPlays&) {
        // Every clip muted: the file is done, as the runner takes it.
    }
    empty_folder(dir);
    return 0;
}
