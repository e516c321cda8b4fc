// Writes small AAF files covering the stored forms the reader handles, as
// starting points for the fuzzer: make_seeds <folder>.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/aaf_writer.hpp"

namespace aw = zembrix::aaf_writer;

namespace {

// The general seed: one composition with nested effects, transitions, a vendor class and a
// timecode slot. The arguments shape only the first essence; the second is always a 16-bit mono
// WAV.
aw::Document document(aw::EssenceFormat format, std::uint16_t channels, std::uint16_t bits) {
    aw::Document doc;
    const aw::AudioChain a = doc.add_embedded_audio({.name = "a",
                                                     .format = format,
                                                     .channels = channels,
                                                     .bits = bits,
                                                     .pcm = aw::ramp_pcm(96, channels, bits)});
    const aw::AudioChain b = doc.add_embedded_audio(
        {.name = "b", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(64, 1, 16)});
    const aw::Auid ext = aw::Auid::parse("a1b2c3d4-0000-4000-8000-00000000beef");
    // Registers the class with SourceClip as its parent, so a reader can learn from the file's own
    // dictionary what the unknown id derives from.
    doc.extension_classes.push_back({ext, "VendorClip", aw::ids::class_id("SourceClip")});
    aw::Component vendor = aw::source_clip(b.master, 1, 4);
    // Made as an ordinary source clip first, then given the vendor's class id, so its clip
    // properties stay in place.
    vendor.class_id = ext;
    // A property outside the fixed ones, with its own definition; the four bytes are the size of
    // the Int32 it is declared as.
    vendor.dynamic_properties.push_back({0xffe1,
                                         aw::Auid::parse("a1b2c3d4-0000-4000-8000-00000000cafe"),
                                         "VendorFlag", aw::ids::type_int32(), aw::Bytes(4)});
    // The definition has an empty name, so the parameter can be told only by its id.
    doc.add_parameter_definition(aw::ids::param_amplitude(), "");
    aw::Mob& comp = doc.add_composition("Seed");
    // The 25-a-second slot puts transitions between a filler, a gain effect, the vendor clip and a
    // channel combiner. The gain has a constant amplitude of 1/2 and a varying level whose two
    // points, at 0/1 and 1/1, store their values in different types: a rational 1/4 and a float
    // 0.5. One combiner input names a real mob, the other a default mob id.
    comp.slots.push_back(aw::timeline_slot(
        1, "Audio 1", aw::Rational{25, 1},
        aw::sequence({aw::filler(3), aw::transition(2),
                      aw::operation_group(
                          aw::ids::op_mono_audio_gain(), {aw::source_clip(a.master, 1, 8, 1)},
                          {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2)),
                           aw::varying(aw::ids::param_level(),
                                       {{{0, 1}, aw::Indirect::rational(1, 4), {}},
                                        {{1, 1}, aw::Indirect::float32(0.5f), {}}})}),
                      aw::transition(1), vendor,
                      aw::operation_group(aw::ids::op_audio_channel_combiner(),
                                          {aw::source_clip(a.master, 1, 2),
                                           aw::source_clip(aw::MobId{}, 1, 2)})})));
    // A slot with no name and a rate that is not a whole number: 30000/1001 is about 29.97 a
    // second.
    comp.slots.push_back(
        aw::timeline_slot(2, "", aw::Rational{30000, 1001}, aw::timecode(20, 0, 30)));
    return doc;
}

// A one-second timeline whose clip claims a million units from a start a
// million units before its essence: only the part inside the track may cost memory.
aw::Document far_start_document() {
    aw::Document doc;
    const aw::AudioChain a =
        doc.add_embedded_audio({.name = "far", .pcm = aw::ramp_pcm(4800, 1, 16)});
    // Covers units -1,000,000 up to 0, so the clip ends just where its essence begins.
    aw::Component sequence = aw::sequence({aw::source_clip(a.master, 1, 1'000'000, -1'000'000)});
    // Overrides the length that the clip would give: 25 units at 25 a second make the one second.
    sequence.length = 25;
    aw::Mob& comp = doc.add_composition("Far start");
    comp.slots.push_back(aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, sequence));
    return doc;
}

// An embedded clip beside clips of linked sources whose locators take every
// form the decoder reads; the media are not there.
aw::Document linked_document() {
    aw::Document doc;
    using L = aw::Locator;
    const aw::AudioChain a =
        doc.add_embedded_audio({.name = "here", .pcm = aw::ramp_pcm(480, 1, 16)});
    // Two locators for one source. The first has its drive colon and spaces percent-encoded (%3A,
    // %20); the second is a share path with backslashes and a ".." step.
    const aw::AudioChain b = doc.add_embedded_audio(
        {.name = "there",
         .pcm = aw::ramp_pcm(480, 1, 16),
         .embed = false,
         .locators = {{L::Kind::network, "file:///C%3A/Media/Audio%20Files/b.wav"},
                      {L::Kind::text, "\\\\server\\share\\..\\b.wav"}}});
    // Names localhost as the host and leaves the drive colon and the space unencoded, the opposite
    // of the source before it.
    const aw::AudioChain c = doc.add_embedded_audio(
        {.name = "mxf",
         .format = aw::EssenceFormat::pcm,
         .pcm = aw::ramp_pcm(480, 1, 16),
         .embed = false,
         .locators = {{L::Kind::network, "file://localhost/D:/Avid MediaFiles/MXF/1/c.mxf"}}});
    aw::Mob& comp = doc.add_composition("Linked");
    // Three clips of two units each, the embedded one first, make six units.
    comp.slots.push_back(aw::timeline_slot(
        1, "Dialog", aw::Rational{25, 1},
        aw::sequence({aw::source_clip(a.master, 1, 2), aw::source_clip(b.master, 1, 2),
                      aw::source_clip(c.master, 1, 2)})));
    return doc;
}

// The channel and rate paths: the session takes the highest rate, 96 kHz; a
// clip plays channel 2 of a 6-channel 24-bit essence at that rate, six
// combiner inputs its channels, and clips of 48 and 44.1 kHz essences (one
// starting before its essence, one with gain and a fade) are resampled.
aw::Document channels_document() {
    aw::Document doc;
    const aw::AudioChain first =
        doc.add_embedded_audio({.name = "first", .pcm = aw::ramp_pcm(480, 1, 16)});
    const aw::AudioChain six = doc.add_embedded_audio({.name = "six",
                                                       .channels = 6,
                                                       .sample_rate = 96000,
                                                       .bits = 24,
                                                       .pcm = aw::ramp_pcm(480, 6, 24)});
    // Gives one component for each of the six channels, in order, to serve below as the combiner's
    // inputs; the rate and the count match the essence, 480 frames at 96 kHz.
    const std::vector<aw::Component> inputs =
        doc.split_channels(six, {1, 2, 3, 4, 5, 6}, aw::Rational{96000, 1}, 480);
    const aw::AudioChain slow = doc.add_embedded_audio(
        {.name = "44k", .sample_rate = 44100, .pcm = aw::ramp_pcm(4410, 1, 16)});
    const aw::AudioChain fast = doc.add_embedded_audio({.name = "96k",
                                                        .channels = 2,
                                                        .sample_rate = 96000,
                                                        .bits = 24,
                                                        .pcm = aw::ramp_pcm(9600, 2, 24)});
    // Named here, while document() leaves the same definition's name empty, so the seeds cover
    // both.
    doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
    aw::Mob& comp = doc.add_composition("Channels");
    // The second clip selects slot 2 of the six-channel master, which is how it comes to play
    // channel 2.
    comp.slots.push_back(aw::timeline_slot(1, "Dialog", aw::Rational{48000, 1},
                                           aw::sequence({aw::source_clip(first.master, 1, 480),
                                                         aw::source_clip(six.master, 2, 480)})));
    // The first clip has start -1 and length 2, so only its second unit falls inside the essence.
    // A transition of one unit joins it to the 96 kHz clip with its constant gain of 1/2.
    comp.slots.push_back(aw::timeline_slot(
        2, "Music", aw::Rational{25, 1},
        aw::sequence(
            {aw::source_clip(slow.master, 1, 2, -1), aw::transition(1),
             aw::operation_group(
                 aw::ids::op_mono_audio_gain(), {aw::source_clip(fast.master, 1, 2, 1)},
                 {aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2))})})));
    // The slot holds the combiner directly, with no sequence around it, so a reader must accept an
    // effect as a slot's whole segment.
    comp.slots.push_back(
        aw::timeline_slot(3, "Surround", aw::Rational{48000, 1},
                          aw::operation_group(aw::ids::op_audio_channel_combiner(), inputs)));
    return doc;
}

// Linked sources whose media the fuzzer's media folder holds (stages_fuzz.cpp
// writes them: mono.wav, stereo24.wav, tone44.aif, sowt.aifc), beside an
// embedded clip that sets the track.
aw::Document media_document() {
    aw::Document doc;
    using L = aw::Locator;
    const aw::AudioChain here =
        doc.add_embedded_audio({.name = "here", .pcm = aw::ramp_pcm(480, 1, 16)});
    aw::Mob& comp = doc.add_composition("Media");
    // The embedded clip is put in before the loop adds the linked ones, so it opens the track.
    std::vector<aw::Component> clips = {aw::source_clip(here.master, 1, 4)};
    // Channels, bits and rate must stay in step with the files that stages_fuzz.cpp writes under
    // these names; otherwise the descriptors would contradict the media.
    const struct {
        const char* file;
        std::uint16_t channels, bits;
        std::uint32_t rate;
    } media[] = {{"mono.wav", 1, 16, 48000},
                 {"stereo24.wav", 2, 24, 48000},
                 {"tone44.aif", 1, 16, 44100},
                 {"sowt.aifc", 2, 16, 48000}};
    for (const auto& m : media) {
        // Nothing is embedded, so the sound can come only through the locator. Its folder is not
        // the temporary one that the harness creates, so a match has to rest on the end of the
        // path.
        const aw::AudioChain linked = doc.add_embedded_audio(
            {.name = m.file,
             .channels = m.channels,
             .sample_rate = m.rate,
             .bits = m.bits,
             .pcm = aw::ramp_pcm(480, m.channels, m.bits),
             .embed = false,
             .locators = {
                 {L::Kind::network, std::string("file:///Volumes/edit/media/") + m.file}}});
        // Each clip takes four units from start 1, so its beginning lies past the start of the
        // media.
        clips.push_back(aw::source_clip(linked.master, 1, 4, 1));
    }
    // Five clips of four units make 20 units, or 0.8 seconds at 25 a second.
    comp.slots.push_back(aw::timeline_slot(1, "Dialog", aw::Rational{25, 1}, aw::sequence(clips)));
    return doc;
}

}  // namespace

// Writes one file per seed into the folder, replacing the need for stored binary samples; the
// seeds come from the code above alone.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <folder>\n");
        // A wrong call exits with 2, apart from the 0 of a finished run, before anything is
        // created.
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    // Creates missing parents as well, and an existing folder is no error.
    std::filesystem::create_directories(dir);
    struct Seed {
        const char* name;
        aw::EssenceFormat format;
        std::uint16_t channels, bits;
        std::uint32_t sector;
    };
    // Each row pairs an essence format with channels and bits, so that 8, 16 and 24 bits, mono and
    // stereo, and both sector sizes, 512 and 4096, occur at least once without a file for each
    // combination.
    const Seed seeds[] = {
        {"wav512.aaf", aw::EssenceFormat::wav, 1, 16, 512},
        {"pcm512.aaf", aw::EssenceFormat::pcm, 2, 24, 512},
        {"aiff512.aaf", aw::EssenceFormat::aiff, 1, 8, 512},
        {"aifc4k.aaf", aw::EssenceFormat::aifc_none, 2, 16, 4096},
        {"sowt4k.aaf", aw::EssenceFormat::aifc_sowt, 1, 16, 4096},
    };
    for (const Seed& s : seeds) {
        aw::write_aaf(document(s.format, s.channels, s.bits), dir / s.name,
                      {.sector_size = s.sector});
    }
    // These four give no sector size and so take the writer's default; what they vary is the
    // timeline and its sources, not the container.
    aw::write_aaf(far_start_document(), dir / "farstart512.aaf");
    aw::write_aaf(linked_document(), dir / "linked512.aaf");
    aw::write_aaf(channels_document(), dir / "channels512.aaf");
    aw::write_aaf(media_document(), dir / "media512.aaf");
    return 0;
}
