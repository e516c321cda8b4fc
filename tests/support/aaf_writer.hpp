#pragma once

// A writer of AAF files for tests and benchmarks: the product only reads AAF.
// A `Document` describes mobs, slots, components, parameters, definitions and
// embedded essences; `write_aaf` lays it out as a Compound File Binary file with
// the AAF stored format (512- or 4096-byte sectors). Essence streams can come
// from a generator callback, so files larger than 4 GiB are written without
// holding the essence in memory.
//
// Usage:
//
//   namespace aw = zembrix::aaf_writer;
//   aw::Document doc;
//   aw::AudioChain tone = doc.add_embedded_audio(
//       {.name = "tone", .format = aw::EssenceFormat::wav, .pcm = aw::ramp_pcm(4800, 1, 16)});
//   aw::Mob& comp = doc.add_composition("Timeline");
//   comp.slots.push_back(aw::timeline_slot(
//       1, "Audio 1", aw::Rational{25, 1},
//       aw::sequence({aw::filler(10),
//                     aw::operation_group(aw::ids::op_mono_audio_gain(),
//                                         {aw::source_clip(tone.master, 1, 50, 2)},
//                                         {aw::constant(aw::ids::param_amplitude(),
//                                                       aw::Indirect::rational(1, 2))})})));
//   doc.add_parameter_definition(aw::ids::param_amplitude(), "Amplitude");
//   aw::write_aaf(doc, path);                        // 512-byte sectors
//   aw::write_aaf(doc, path, {.sector_size = 4096});

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::aaf_writer {

using Bytes = std::vector<std::byte>;

// An AUID in the stored (GUID) byte layout.
struct Auid {
    std::array<std::uint8_t, 16> bytes{};
    // From the text form "dddddddd-wwww-vvvv-bbbb-bbbbbbbbbbbb"; throws std::invalid_argument.
    static Auid parse(std::string_view text);
    std::string text() const;
    bool operator==(const Auid&) const = default;
};

// A SMPTE UMID, 32 bytes as stored.
struct MobId {
    std::array<std::uint8_t, 32> bytes{};
    // A distinct, reproducible UMID for each number (label 060a2b34.01010101.01010f00);
    // sorted by bytes, they keep the order of their numbers.
    static MobId from_number(std::uint32_t n);
    bool is_zero() const;
    bool operator==(const MobId&) const = default;
};

struct Rational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;
    bool operator==(const Rational&) const = default;
};

// Well-known AUIDs (the AAF baseline and vendor definitions real exports use).
namespace ids {
Auid usage_top_level();
Auid usage_sub_clip();
Auid usage_adjusted_clip();
Auid usage_lower_level();

Auid data_sound();
Auid data_legacy_sound();
Auid data_picture();
Auid data_timecode();

Auid op_mono_audio_gain();
Auid op_stereo_audio_gain();
Auid op_mono_audio_pan();
Auid op_mono_audio_dissolve();
Auid op_audio_channel_combiner();  // vendor, 6b46dd7a-132d-4856-ab21-8b751d8462ec

Auid param_amplitude();                // e4962321-2267-11d3-8a4c-0050040ef7d2
Auid param_level();                    // e4962320-2267-11d3-8a4c-0050040ef7d2
Auid param_pan();                      // e4962322-2267-11d3-8a4c-0050040ef7d2
Auid param_avid_control_clip_ratio();  // 47c00f7d-fb55-11d3-9ff7-0004ac969f50
Auid param_pan_vol_is_trim_gain();     // 922d458d-8f22-11d4-a03c-0004ac969f50 (Int32 flag)
Auid param_avid_lfe_gain();            // 9900d01e-ed98-4ed0-8154-5c570966978a

Auid interp_linear();
Auid interp_constant();

Auid type_rational();
Auid type_int32();
Auid type_int16();
Auid type_uint16();
Auid type_uint8();
Auid type_int64();
Auid type_string();
Auid type_uint8_array();

// Baseline class AUIDs by name ("SourceClip", "SoundDescriptor", ...); throws for unknown names.
Auid class_id(std::string_view baseline_class_name);
}  // namespace ids

// An indirect value: its type AUID and the value bytes as stored (little-endian).
struct Indirect {
    Auid type = {};
    Bytes value = {};
    static Indirect rational(std::int32_t numerator, std::int32_t denominator);
    static Indirect int32(std::int32_t v);
    static Indirect int16(std::int16_t v);
    static Indirect uint16(std::uint16_t v);
    static Indirect int64(std::int64_t v);
    static Indirect string(std::string_view utf8);
    // A value of a type the baseline lacks: 4 bytes of IEEE float under the vendor type
    // `float32_type()`, which is declared in the MetaDictionary when used.
    static Indirect float32(float v);
    static Auid float32_type();
    static Indirect raw(Auid type, Bytes value);
};

// One entry of a vendor attribute list.
struct TaggedValue {
    std::string name = {};
    Indirect value = {};
};

// A dynamic property (PID 0x8000 and up) on an object; declared in the MetaDictionary on
// the object's class, with its property AUID, name and type.
struct DynamicProperty {
    std::uint16_t pid = 0x8000;
    Auid id = {};
    std::string name = {};
    Auid type = {};    // a baseline type (ids::type_*)
    Bytes value = {};  // stored as data (stored form 0x82)
    // When not empty: the property is a strong reference vector of these TaggedValue
    // objects instead (an attribute list; `value` is not used).
    std::vector<TaggedValue> tagged = {};
};
// An attribute list as Media Composer writes them: `name` is "ComponentAttributeList" on
// components, "TimelineMobAttributeList" on slots. Its AUID is derived from the name.
DynamicProperty attribute_list(std::uint16_t pid, std::string name,
                               std::vector<TaggedValue> entries);

struct ControlPoint {
    Rational time = {};
    Indirect value = {};
    std::optional<std::uint8_t> edit_hint = {};
};

// A Parameter: a ConstantValue (`points` empty, `value` set) or a VaryingValue.
struct Parameter {
    enum class Kind { constant, varying };
    Kind kind = Kind::constant;
    Auid definition = {};
    std::optional<Indirect> value = {};  // ConstantValue::Value
    Auid interpolation = {};             // VaryingValue
    std::vector<ControlPoint> points = {};
    std::vector<DynamicProperty> dynamic_properties = {};
};
Parameter constant(Auid definition, Indirect value);
Parameter varying(Auid definition, std::vector<ControlPoint> points,
                  Auid interpolation = ids::interp_linear());

// One node of a segment tree.
struct Component {
    enum class Kind {
        sequence,
        source_clip,
        filler,
        transition,
        operation_group,
        timecode,
        selector,        // children[0] is Selected, the rest are Alternates
        nested_scope,    // children are its slots
        comment_marker,  // an Event: `position`, `comment`; usually without a length
    };
    Kind kind = Kind::filler;
    // absent: no DataDefinition property (a damaged or minimal writer's component)
    std::optional<Auid> data_definition = ids::data_sound();
    std::optional<std::int64_t> length = {};  // absent: no Length property
    // source_clip
    MobId source_id = {};  // all zero: no source (end of a chain)
    std::uint32_t source_slot_id = 1;
    std::optional<std::int64_t> start = {};
    // sequence: its components; operation_group: its input segments; transition: exactly
    // one element, its operation group; selector and nested_scope: see their kinds.
    std::vector<Component> children = {};
    // operation_group
    Auid operation = {};
    std::vector<Parameter> parameters = {};
    // transition
    std::int64_t cut_point = 0;
    // timecode
    std::int64_t timecode_start = 0;
    std::uint16_t fps = 25;
    bool drop = false;
    // comment_marker
    std::int64_t position = 0;
    std::optional<std::string> comment = {};
    // Stored with this class instead (an extension class from Document::extension_classes).
    std::optional<Auid> class_id = {};
    std::vector<DynamicProperty> dynamic_properties = {};
};

// Length: sum of segments minus sum of transitions (absent lengths count as 0).
Component sequence(std::vector<Component> components);
Component source_clip(MobId mob, std::uint32_t slot_id, std::int64_t length,
                      std::int64_t start = 0);
Component filler(std::int64_t length);
// The transition's operation group defaults to a Mono Audio Dissolve without parameters.
Component transition(std::int64_t length);
Component transition(std::int64_t length, Component operation_group);
// Length: `length` when given, else the first input's length (0 without inputs).
Component operation_group(Auid operation, std::vector<Component> inputs,
                          std::vector<Parameter> parameters = {},
                          std::optional<std::int64_t> length = std::nullopt);
Component timecode(std::int64_t length, std::int64_t start, std::uint16_t fps, bool drop = false);
// Length: the selected segment's (a muted clip is a Filler selected over the clip).
Component selector(Component selected, std::vector<Component> alternates = {});
// Length: the last slot's.
Component nested_scope(std::vector<Component> slots);
// A marker as editors put them in event slots: no Length, DataDefinition DescriptiveMetadata.
Component comment_marker(std::int64_t position, std::string comment);

struct Slot {
    enum class Kind { timeline, event, static_slot };
    Kind kind = Kind::timeline;
    std::uint32_t id = 1;
    std::optional<std::string> name = {};
    std::optional<Rational> edit_rate = Rational{25, 1};  // absent: no EditRate property
    std::optional<Component> segment = {};                // absent: no Segment property
    std::optional<std::uint32_t> physical_track_number = {};
    std::vector<DynamicProperty> dynamic_properties = {};
};
Slot timeline_slot(std::uint32_t id, std::optional<std::string> name,
                   std::optional<Rational> edit_rate, Component segment);

// Where linked media lives: a NetworkLocator's URLString or a TextLocator's Name.
struct Locator {
    enum class Kind { network, text };
    Kind kind = Kind::network;
    std::string text = {};
};

struct Descriptor {
    enum class Kind { wave, pcm, aifc, sound, tape, import };
    Kind kind = Kind::wave;
    Rational sample_rate{48000, 1};  // FileDescriptor (wave, pcm, aifc, sound)
    std::int64_t length = 0;         // in samples
    // SoundDescriptor and PCMDescriptor; each written when set.
    std::optional<std::uint32_t> channels = {};
    std::optional<Rational> audio_sampling_rate = {};
    std::optional<std::uint32_t> quantization_bits = {};
    // PCMDescriptor BlockAlign / AverageBPS; computed from the above when absent.
    std::optional<std::uint16_t> block_align = {};
    std::optional<std::uint32_t> average_bps = {};
    Bytes summary = {};                  // WAVEDescriptor / AIFCDescriptor Summary
    std::vector<Locator> locators = {};  // EssenceDescriptor Locator, in order
    std::optional<Auid> class_id = {};
    std::vector<DynamicProperty> dynamic_properties = {};
};

struct Mob {
    enum class Kind { composition, master, source };
    Kind kind = Kind::composition;
    MobId id = {};
    std::optional<std::string> name = {};
    std::vector<Slot> slots = {};
    std::optional<Auid> usage_code = {};  // compositions get Usage_TopLevel from add_composition
    std::optional<Descriptor> descriptor = {};  // source mobs
    std::optional<Auid> class_id = {};          // an extension class instead of the baseline one
    std::vector<DynamicProperty> dynamic_properties = {};
    bool write_mob_id = true;  // false: no MobID property (the Mobs set key stays)
};

// An EssenceData object. Its stream is `bytes`, or, when `generate` is set, `size`
// bytes produced chunk by chunk: generate(offset, out) fills `out` with the stream's
// bytes [offset, offset + out.size()).
struct Essence {
    MobId mob_id = {};
    Bytes bytes = {};
    std::uint64_t size = 0;
    std::function<void(std::uint64_t offset, std::span<std::byte> out)> generate = {};
    std::uint64_t stream_size() const { return generate ? size : bytes.size(); }
};

struct Definition {
    Auid id = {};
    std::optional<std::string> name = {};  // absent: no Name property; "" as Pro Tools writes
    std::optional<std::string> description = {};
};
struct ParameterDefinition : Definition {
    Auid type = ids::type_rational();
};

// A class not in the baseline: a subclass of `parent` (a baseline class or another
// extension), declared in the MetaDictionary.
struct ExtensionClass {
    Auid id = {};
    std::string name = {};
    Auid parent = {};
    bool concrete = true;
};

// How embedded audio is stored.
enum class EssenceFormat {
    wav,        // whole RIFF/WAVE file, WAVEDescriptor
    pcm,        // raw little-endian PCM, PCMDescriptor
    aiff,       // whole FORM/AIFF file (big-endian), AIFCDescriptor
    aifc_none,  // whole FORM/AIFC file, compression "NONE" (big-endian), AIFCDescriptor
    aifc_sowt,  // whole FORM/AIFC file, compression "sowt" (little-endian), AIFCDescriptor
};

struct EmbeddedAudio {
    std::string name = "audio";  // the master mob's name
    EssenceFormat format = EssenceFormat::wav;
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 48000;
    std::uint16_t bits = 16;
    Bytes pcm = {};  // little-endian interleaved samples (8-bit: unsigned)
    // Edit rate of the master and source mob slots; absent: the sample rate.
    std::optional<Rational> edit_rate = std::nullopt;
    // False: linked media, the mobs and descriptor without an EssenceData object.
    bool embed = true;
    // The descriptor's locators (where linked media lives).
    std::vector<Locator> locators = {};
};

struct AudioChain {
    MobId master = {};  // reference this from a SourceClip (slot 1)
    MobId source = {};  // the file source mob, = the EssenceData's MobID
};

struct MultichannelChain {
    MobId master = {};                // one slot per channel, ids 1..n
    std::vector<MobId> sources = {};  // per channel: the file source mob = its EssenceData's MobID
};

struct Document {
    // Content storage, in this order. A deque: references to mobs stay valid as more are added.
    std::deque<Mob> mobs = {};
    std::vector<Essence> essences = {};
    // Dictionary. Operation, data and interpolation definitions for every AUID used are
    // added with their well-known names unless listed here; parameter definitions are
    // written only as listed here, so a parameter can lack one.
    std::vector<ParameterDefinition> parameter_definitions = {};
    std::vector<Definition> operation_definitions = {};
    std::vector<Definition> data_definitions = {};
    std::vector<Definition> interpolation_definitions = {};
    std::vector<ExtensionClass> extension_classes = {};

    std::uint32_t next_mob_number = 1;
    MobId new_mob_id() { return MobId::from_number(next_mob_number++); }

    // A CompositionMob with a fresh MobID (Usage_TopLevel unless changed).
    Mob& add_composition(std::string name, std::optional<Auid> usage = ids::usage_top_level());
    // A file SourceMob with the format's descriptor, its EssenceData, and a MasterMob with
    // one slot (id 1) referencing it.
    AudioChain add_embedded_audio(const EmbeddedAudio& audio);
    // The same, with `data_bytes` of PCM produced by `pcm` (offset is into the samples);
    // the WAV/AIFF header is generated in front. Sizes that do not fit the header's 32-bit
    // fields are stored as 0xffffffff.
    AudioChain add_generated_audio(
        EmbeddedAudio format_only, std::uint64_t data_bytes,
        std::function<void(std::uint64_t offset, std::span<std::byte> out)> pcm);
    // A stereo or multichannel clip as editors write it: one MasterMob whose slot i leads
    // to the source mob and embedded essence of `channels[i]` (each typically mono).
    MultichannelChain add_multichannel_audio(std::string name,
                                             const std::vector<EmbeddedAudio>& channels);
    // Gives the file source mob of `chain` (one interleaved essence) a slot per
    // entry of `track_numbers`, ids 1..n, each with that PhysicalTrackNumber
    // (absent: none), and its master mob a slot leading to each, a SourceClip of
    // `length` at `edit_rate`, as a file of that many channels is stored. Gives
    // a SourceClip of `length` of each master slot, in order (a combiner's inputs).
    std::vector<Component> split_channels(
        const AudioChain& chain, const std::vector<std::optional<std::uint32_t>>& track_numbers,
        Rational edit_rate, std::int64_t length);
    // A MasterMob with one slot per source mob (ids 1..n), each a SourceClip of `length`.
    MobId add_master(std::string name, const std::vector<MobId>& sources, Rational edit_rate,
                     std::int64_t length);
    // The source mob (one slot, ending the chain), its EssenceData and a master mob
    // referencing it; used by the helpers above.
    AudioChain add_chain(const EmbeddedAudio& audio, std::uint64_t frames, Descriptor descriptor,
                         Essence essence);
    void add_parameter_definition(Auid id, std::optional<std::string> name,
                                  Auid type = ids::type_rational());
    Mob* find(const MobId& id);
};

struct WriteOptions {
    std::uint32_t sector_size = 512;  // 512 or 4096
    // Strong reference set indexes sorted by key bytes, as real writers do. Off: in
    // description order (e.g. to choose which EssenceData comes first).
    bool sort_sets = true;
    // Collection elements under local keys 1, 3, 5... instead of 0, 1, 2 (seen in real files).
    bool sparse_local_keys = false;
};

// Writes to a temporary name beside `path` and renames it into place. Throws
// std::runtime_error on failure or an inconsistent description.
void write_aaf(const Document& doc, const std::filesystem::path& path,
               const WriteOptions& options = {});
// The whole file in memory (small files: fuzz seeds, corruption tests).
Bytes write_aaf_bytes(const Document& doc, const WriteOptions& options = {});

// Ready-made fixtures for large-file tests and benchmarks.

// Fills `out` with bytes [offset, offset + out.size()) of an endless, cheap-to-compute
// pattern; a reader can check any part of a huge stream against it.
void pattern_bytes(std::uint64_t offset, std::span<std::byte> out);

// One embedded essence of `pcm_bytes` bytes of 16-bit stereo 48 kHz PCM from
// `pattern_bytes` (never held in memory), stored as `format` (pcm or wav; a WAV header's
// sizes are clamped to 0xffffffff past 4 GiB), with a master mob and a top-level
// composition "Large" playing one clip of it. Write with {.sector_size = 4096} when
// the essence exceeds 2 GiB.
Document large_essence_document(std::uint64_t pcm_bytes, EssenceFormat format = EssenceFormat::pcm);

// A long timeline: `clips` clips spread round-robin over `tracks` slots named "Audio 1"...,
// each a gain group (constant Amplitude, and a 3-point curve on every `curve_every`-th clip;
// 0: none) around a SourceClip of `clip_length` edit units, separated by `gap` units of
// Filler, with a `fade`-unit Transition before every other clip when `fade` > 0. Clips
// cycle over `essences` embedded mono WAV essences of `essence_seconds` at 48 kHz.
struct TimelineShape {
    std::size_t clips = 2000;
    std::size_t tracks = 1;
    Rational edit_rate{25, 1};
    std::int64_t clip_length = 90;  // 3.6 s at 25/1: 2,000 clips make 2 hours on one track
    std::int64_t gap = 0;
    std::int64_t fade = 0;
    std::size_t curve_every = 0;
    std::size_t essences = 4;
    double essence_seconds = 4.0;
};
Document timeline_document(const TimelineShape& shape);

// Audio helpers.
// A deterministic test signal: `frames` frames of `channels` channels at `bits` bits,
// little-endian, different in every channel (8-bit: unsigned).
Bytes ramp_pcm(std::size_t frames, std::uint16_t channels, std::uint16_t bits,
               std::uint32_t seed = 1);
// Whole files around little-endian PCM.
Bytes wav_file(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits,
               const Bytes& pcm);
Bytes aiff_file(EssenceFormat format, std::uint16_t channels, std::uint32_t sample_rate,
                std::uint16_t bits, const Bytes& pcm);
// The 44-byte canonical WAV header for `data_bytes` of PCM (sizes clamped to 32 bits).
Bytes wav_header(std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t bits,
                 std::uint64_t data_bytes);

}  // namespace zembrix::aaf_writer
