// Guards the rendered bytes of tracks long enough to span many blocks of the
// renderer (64 Ki frames and more): clips that cross block boundaries, loud
// overlaps that clamp there, a clip whose middle replaces the audio laid in
// before it, clips whose head and tail are mixed across a boundary, gain,
// automation and fades crossing one, width conversion, a clip past the
// track's end and one before its start, a stereo pair and a 6-channel group
// (six mono essences, then the channels of one 6-channel essence). Every
// written file is compared with the SHA-256 it had before the tracks were
// rendered by blocks.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/aaf/aaf_support.hpp"
#include "tests/timeline/timeline_support.hpp"

namespace zembrix::timeline {
namespace {

namespace aw = zembrix::aaf_writer;
using testing::AafFixture;
using testing::gained;
using testing::point;
using testing::sine;

class BlockRenderIdentity : public AafFixture, public ::testing::Test {
  protected:
    aw::AudioChain add(const std::string& name, std::uint16_t bits, aw::Bytes pcm,
                       std::uint16_t channels = 1) {
        return doc.add_embedded_audio({.name = name,
                                       .format = aw::EssenceFormat::wav,
                                       .channels = channels,
                                       .sample_rate = 48000,
                                       .bits = bits,
                                       .pcm = std::move(pcm),
                                       .edit_rate = std::nullopt});
    }

    // One unit is one sample (48000/1); blocks begin at multiples of 65,536.
    void build() {
        const aw::Rational rate{48000, 1};
        // The first essence sets the tracks' format: 24-bit.
        const aw::AudioChain a = add("dialog a", 24, sine(200000, 24, 97.0));
        const aw::AudioChain b = add("dialog b", 16, sine(200000, 16, 61.0));
        const aw::AudioChain c = add("dialog c", 24, sine(100000, 24, 45.0));
        const aw::AudioChain quiet = add("room", 24, aw::ramp_pcm(200000, 1, 24, 7));
        doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");

        // Dialog, three same-named slots mixed into one mono track.
        // Slot 1: A [1000, 151000) crossfades over 20,000 samples (across
        // 131,072) into B [131000, 231000), a 16-bit clip with a curve; C
        // [261000, 281000) across 262,144; I [320000, 340000) across 327,680.
        aw::Slot dialog1 = aw::timeline_slot(
            1, "Dialog", rate,
            aw::sequence(
                {aw::filler(1000), aw::source_clip(a.master, 1, 150000, 500), aw::transition(20000),
                 gained(aw::source_clip(b.master, 1, 100000, 3000),
                        aw::varying(aw::ids::param_amplitude(),
                                    {point(0, 1, 1, 4), point(1, 2, 3, 2), point(1, 1, 1, 1)})),
                 aw::filler(30000), aw::source_clip(c.master, 1, 20000, 100), aw::filler(39000),
                 aw::source_clip(c.master, 1, 20000, 40000)}));
        // Slot 2: D [240000, 300000) has silence at both ends of its range, so
        // it replaces C in its middle; K [380000, 420000) runs past the end.
        aw::Component tail =
            aw::sequence({aw::filler(240000), aw::source_clip(quiet.master, 1, 60000, 0),
                          aw::filler(80000), aw::source_clip(a.master, 1, 40000, 9000)});
        tail.length = 400000;
        aw::Slot dialog2 = aw::timeline_slot(2, "Dialog", rate, tail);
        // Slot 3: E [100000, 140000) lies on A and B (mixed whole, clamping,
        // across 131,072); F [190000, 250000) is mixed at its head (B), copied
        // in its middle and mixed at its tail (D); J [302000, 340000) is
        // copied, then mixed from where I begins (a tail across 327,680).
        aw::Slot dialog3 = aw::timeline_slot(
            3, "Dialog", rate,
            aw::sequence(
                {aw::filler(100000),
                 gained(aw::source_clip(c.master, 1, 40000, 0),
                        aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(5, 4))),
                 aw::filler(50000), aw::source_clip(a.master, 1, 60000, 20000), aw::filler(52000),
                 aw::source_clip(quiet.master, 1, 38000, 100000)}));

        // Music, stereo: two left slots that overlap loud across 65,536, a
        // right slot that starts with a transition (a position before 0).
        aw::Slot music_l1 = aw::timeline_slot(
            4, "Music_L", rate,
            aw::sequence({aw::source_clip(a.master, 1, 70000, 0), aw::filler(7000),
                          aw::source_clip(b.master, 1, 120000, 30000)}));
        aw::Slot music_l2 = aw::timeline_slot(
            5, "Music_L", rate,
            aw::sequence(
                {aw::filler(60000),
                 gained(aw::source_clip(c.master, 1, 40000, 0),
                        aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(3, 2))),
                 aw::transition(8000), aw::source_clip(a.master, 1, 90000, 12000)}));
        aw::Slot music_r = aw::timeline_slot(
            6, "Music_R", rate,
            aw::sequence({aw::transition(5000), aw::source_clip(b.master, 1, 140000, 0),
                          aw::filler(2000), aw::source_clip(a.master, 1, 150000, 9000)}));

        // Surround, six channels: a combiner of six mono clips across 65,536
        // and 131,072 (one of them 16-bit), then the six channels of one
        // 6-channel essence, starting 3,000 samples before it, across 196,608.
        std::vector<aw::MobId> masters;
        for (std::uint32_t k = 0; k < 6; ++k) {
            masters.push_back(
                add("surround-identif.0" + std::to_string(k), k == 4 ? 16 : 24,
                    k == 4 ? sine(120000, 16, 71.0 + k, 0.5) : sine(120000, 24, 71.0 + k, 0.5))
                    .master);
        }
        std::vector<aw::Component> mono_inputs;
        for (std::size_t k = 0; k < 6; ++k) {
            mono_inputs.push_back(aw::source_clip(masters[k], 1, 110000, 2000 * k));
        }
        const aw::AudioChain six = add("5.1 take", 24, sine(150000, 24, 89.0, 0.7, 6), 6);
        aw::Mob* source = doc.find(six.source);
        aw::Mob* master = doc.find(six.master);
        const aw::Slot file_slot = source->slots.front();
        source->slots.clear();
        master->slots.clear();
        std::vector<aw::Component> six_inputs;
        for (std::uint32_t k = 1; k <= 6; ++k) {
            aw::Slot slot = file_slot;
            slot.id = k;
            slot.physical_track_number = k;
            source->slots.push_back(slot);
            master->slots.push_back(
                aw::timeline_slot(k, std::nullopt, rate, aw::source_clip(six.source, k, 150000)));
            six_inputs.push_back(aw::source_clip(six.master, k, 140000, -3000));
        }
        aw::Slot surround = aw::timeline_slot(
            7, "Surround", rate,
            aw::sequence({aw::filler(30000),
                          aw::operation_group(aw::ids::op_audio_channel_combiner(), mono_inputs),
                          aw::filler(10000),
                          aw::operation_group(aw::ids::op_audio_channel_combiner(), six_inputs)}));
        composition({dialog1, dialog2, dialog3, music_l1, music_l2, music_r, surround});
    }

    std::map<std::string, std::string> hashes() {
        std::map<std::string, std::string> out;
        for (const std::string& name : outputs()) {
            out[name] = test::sha256_hex(testing::read_bytes(this->out() / name));
        }
        return out;
    }
};

using Hashes = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

TEST_F(BlockRenderIdentity, TracksAcrossBlocksKeepTheirBytesAndLog) {
    build();
    ASSERT_EQ(extract(write()), 3);
    EXPECT_EQ(log.messages(), (Lines{
                                  "  Found 11 essence objects",
                                  "  Timeline: 48000.0 fps, Audio: 48000 Hz",
                                  "  Found 27 clips in timeline",
                                  "  Gain detected: 2 constant, 1 automated",
                                  "  Fades detected: 3 fade-in, 2 fade-out",
                                  "  Track group 'Dialog': voice (9 clips, mono)",
                                  "  Track group 'Music': voice (6 clips, stereo)",
                                  "  Track group 'Surround': music (12 clips, 6-channel)",
                                  "  Duration: 8.33s",
                                  "    [i] Gain applied to 2 clip(s)",
                                  "    [i] Fades applied to 2 clip(s)",
                                  "  [OK] Voice (9 clips): 1.14 MB",
                                  "    [i] Gain applied to 1 clip(s)",
                                  "    [i] Fades applied to 2 clip(s)",
                                  "    [i] Fades applied to 1 clip(s)",
                                  "  [OK] Voice stereo (6 clips): 2.29 MB",
                                  "  [OK] Music 6-channel (12 clips): 6.87 MB",
                                  "  Total: 3 track(s) extracted",
                              }));
    EXPECT_EQ(
        hashes(),
        (Hashes{
            // The 6-channel file in the extensible format (channel mask 5.1); its
            // samples behind the canonical header hashed to abd97028...2aa720392.
            {"take_music.wav", "79e19efd8a4119f6f630dbf57c41d60e5eb16bbd352fd3cc831103799aaec0d1"},
            {"take_voice.wav", "099848615fba92b53b1d1205812df56340640e82bfb2aa10473762e702bf1899"},
            {"take_voice_2.wav",
             "97ca60dfb8580c5fb2e6aa4f99cd380492e87a7943cbfa842b695d371d44b7b3"},
        }));
}

}  // namespace
}  // namespace zembrix::timeline
