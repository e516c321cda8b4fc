// Guards the rendered bytes of both stages: a small composition that uses every
// part of the mix (gain, automation, crossfades, overlaps that clamp, clips
// placed before the track's start, before their essence's start and past the
// track's end, a stereo group, width conversion, AIFF and raw PCM essences,
// the offset repair) is rendered, and every written file is compared with the
// SHA-256 it had when the renderer was known good. A change of how the work is
// done must leave these bytes and the log as they are.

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

class RenderIdentity : public AafFixture, public ::testing::Test {
  protected:
    // Builds the composition; 25 units a second, 1920 samples a unit.
    void build() {
        auto add = [&](const std::string& name, aw::EssenceFormat format, std::uint16_t bits,
                       aw::Bytes pcm, std::uint16_t channels = 1) {
            return doc.add_embedded_audio({.name = name,
                                           .format = format,
                                           .channels = channels,
                                           .sample_rate = 48000,
                                           .bits = bits,
                                           .pcm = std::move(pcm),
                                           .edit_rate = std::nullopt});
        };
        // The first essence sets the tracks' format: 24-bit.
        const aw::AudioChain dialog =
            add("dialog take", aw::EssenceFormat::wav, 24, sine(48000 * 3, 24, 97.0));
        const aw::AudioChain room =
            add("room tone", aw::EssenceFormat::pcm, 24, aw::ramp_pcm(48000 * 3, 1, 24, 7));
        const aw::AudioChain narrow =
            add("narrow", aw::EssenceFormat::aiff, 16, sine(48000 * 2, 16, 61.0));
        const aw::AudioChain sowt =
            add("music sowt", aw::EssenceFormat::aifc_sowt, 24, sine(48000 * 2, 24, 45.0));
        const aw::AudioChain left =
            add("music left", aw::EssenceFormat::aifc_none, 24, sine(48000 * 2, 24, 113.0));
        const aw::AudioChain wide =
            add("stereo", aw::EssenceFormat::wav, 24, aw::ramp_pcm(4800, 2, 24, 3), 2);
        const aw::AudioChain atmos =
            add("atmos bed", aw::EssenceFormat::wav, 16, aw::ramp_pcm(48000 * 4, 1, 16, 9));
        doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");

        const aw::Rational fps{25, 1};
        // Dialog: a gained clip crossfading into an automated one, a 16-bit AIFF
        // clip, a clip starting 10 units before its essence, one running past
        // its essence's end, and a stereo essence whose left channel plays.
        aw::Slot dialog_slot = aw::timeline_slot(
            1, "Dialog", fps,
            aw::sequence(
                {aw::filler(3),
                 gained(aw::source_clip(dialog.master, 1, 30, 4),
                        aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(1, 2))),
                 aw::transition(6),
                 gained(aw::source_clip(room.master, 1, 40, 10),
                        aw::varying(aw::ids::param_amplitude(),
                                    {point(0, 1, 1, 4), point(1, 2, 3, 2), point(1, 1, 1, 1)})),
                 aw::source_clip(narrow.master, 1, 20, 5), aw::source_clip(room.master, 1, 20, -10),
                 aw::transition(4), aw::source_clip(dialog.master, 1, 30, 60),
                 aw::source_clip(wide.master, 1, 5)}));
        // Music, stereo: two left slots that overlap (loud, so they clamp), a
        // right slot that starts with a transition (a position before 0).
        aw::Slot music_l1 =
            aw::timeline_slot(2, "Music_L", fps,
                              aw::sequence({aw::source_clip(left.master, 1, 45, 0), aw::filler(7),
                                            aw::source_clip(sowt.master, 1, 20, 3)}));
        aw::Slot music_l2 = aw::timeline_slot(
            3, "Music_L", fps,
            aw::sequence(
                {aw::filler(20),
                 gained(aw::source_clip(dialog.master, 1, 40, 0),
                        aw::constant(aw::ids::param_amplitude(), aw::Indirect::rational(5, 4))),
                 aw::transition(8), aw::source_clip(sowt.master, 1, 30, 12)}));
        aw::Slot music_r = aw::timeline_slot(
            4, "Music_R", fps,
            aw::sequence({aw::transition(5), aw::source_clip(sowt.master, 1, 30, 0), aw::filler(2),
                          aw::source_clip(left.master, 1, 25, 9)}));
        // Atmos: two clips of one essence that both start at 0 (the offset
        // repair gives them consecutive starts); its segment claims a short
        // length, so the last clip runs past the track's end.
        aw::Component atmos_sequence =
            aw::sequence({aw::filler(100), aw::source_clip(atmos.master, 1, 30),
                          aw::source_clip(atmos.master, 1, 40)});
        atmos_sequence.length = 10;
        aw::Slot atmos_slot = aw::timeline_slot(5, "Atmos", fps, atmos_sequence);
        composition({dialog_slot, music_l1, music_l2, music_r, atmos_slot});
    }

    // Every written file's name and SHA-256.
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

TEST_F(RenderIdentity, TimelineTracksKeepTheirBytesAndLog) {
    build();
    ASSERT_EQ(extract(write()), 3);
    EXPECT_EQ(log.messages(),
              (Lines{
                  "  Found 7 essence objects",
                  "  Timeline: 25.0 fps, Audio: 48000 Hz",
                  "  Found 14 clips in timeline",
                  "  Gain detected: 2 constant, 1 automated",
                  "  Fades detected: 4 fade-in, 3 fade-out",
                  "  [!] WORKAROUND: Detected all start=0, inferring sequential offsets...",
                  "  [!] WORKAROUND: Fixed 2 clips with inferred offsets "
                  "(--no-repair to keep the starts as exported)",
                  "  Track group 'Dialog': voice (6 clips, mono)",
                  "  Track group 'Music': voice (6 clips, stereo)",
                  "  Track group 'Atmos': music (2 clips, mono)",
                  "  Duration: 5.52s",
                  "    [i] Gain applied to 2 clip(s)",
                  "    [i] Fades applied to 4 clip(s)",
                  "  [OK] Voice (6 clips): 0.76 MB",
                  "    [i] Gain applied to 1 clip(s)",
                  "    [i] Fades applied to 2 clip(s)",
                  "    [i] Fades applied to 1 clip(s)",
                  "  [OK] Voice stereo (6 clips): 1.52 MB",
                  "  [OK] Music (2 clips): 0.76 MB",
                  "  Total: 3 track(s) extracted",
              }));
    EXPECT_EQ(
        hashes(),
        (Hashes{
            {"take_music.wav", "d6b4252d342c47d16974395f5a0378474898becc0c731014fe64e154c6ed4c08"},
            {"take_voice.wav", "ff37f63ab13ea31b8e7e5ef6d5524c2ce2b25e81b68b530c7112f019761a05df"},
            {"take_voice_2.wav",
             "f5244499ad54a43eb7528df6af86407ddc42d2f7580a0a1121bd92efbe6d6ea7"},
        }));
}

TEST_F(RenderIdentity, EmbeddedStreamsKeepTheirBytesAndLog) {
    build();
    ASSERT_TRUE(extractor._extract_essence_objects(write(), out(), "take"));
    EXPECT_EQ(log.messages(), (Lines{
                                  "  Found 7 essence objects",
                                  "  [OK] Music 3 (mono): 0.37 MB",
                                  "  [OK] Music 6 (mono): 0.18 MB",
                                  "  [OK] Music 7 (2-channel): 0.03 MB",
                                  "  [OK] Music 1 (stereo): 0.41 MB",
                                  "  [OK] Music 2 (stereo): 0.27 MB",
                              }));
    EXPECT_EQ(hashes(), (Hashes{
                            {"take_music_01_left.wav",
                             "62ae2033e94d6a1fa4be26039f2d7e7710eda389c7f450bc0a8233fb258aa7b7"},
                            {"take_music_01_right.wav",
                             "8c45fafe08cb47f18abd6a33acf7e7e1fc93b3d491d165a084ca97a0560acb10"},
                            {"take_music_01_stereo.wav",
                             "4124c5d5f8848e9f047829f328ec6ba08f24ef09c4c3938e870bd9a13fde49a2"},
                            {"take_music_02_left.wav",
                             "6783d82f928ce6ff0d33c0eca910f0ecfc03c0242155454512df1926d0b0df2d"},
                            {"take_music_02_right.wav",
                             "87a1219659f4c80f524ed1fd4fa76294daf95641bfeacb73c7c5703c18ba8103"},
                            {"take_music_02_stereo.wav",
                             "6fa8fa85ecac2288a9aff1804cd6481ebb3edc7844b53ff3d7f99d524f9ae752"},
                            {"take_music_03_mono.wav",
                             "05094aefd490eef373580bcfd6707bffb3e348b620cc3ce98badf53b80835138"},
                            {"take_music_06_mono.wav",
                             "0ab5dab26cf1c18bc6618a0214ff754cf2264007b590e44525a2700ac401dc9a"},
                            {"take_music_07_2ch.wav",
                             "b2a758caa62dcdbba0bda79af188b6c88f834c56e2584b03bcafd71d6b349578"},
                        }));
}

}  // namespace
}  // namespace zembrix::timeline
