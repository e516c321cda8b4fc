#pragma once

// The AAF object model as the extraction stages see it: light handles into an
// open aaf::File. A handle reads only while its File is open: after close() or
// the File's end, every call on a handle that is not empty throws Error. Values
// the stages keep must be copied out of it. A File and its handles are used by
// one thread at a time (objects are decoded on first use).

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::audio {
class ByteSource;
class FrameSource;
}  // namespace zembrix::audio

namespace zembrix::aaf {

// Every failure of the reader: damaged or non-AAF files, unreadable values.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Rational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 1;
    bool operator==(const Rational&) const = default;
};

struct Auid {
    std::array<std::uint8_t, 16> bytes{};
    // "dddddddd-wwww-vvvv-bbbb-bbbbbbbbbbbb"
    std::string text() const;
    static std::optional<Auid> parse(std::string_view text);
    // The AUID of that text from its fields d, w, v and b (the last eight bytes
    // as one number), as a constant: Auid::of(0x0d010101, 0x0101, 0x0100, 0x060e2b3402060101).
    static constexpr Auid of(std::uint32_t d, std::uint16_t w, std::uint16_t v, std::uint64_t b) {
        Auid a;
        for (int i = 0; i < 4; ++i) a.bytes[i] = static_cast<std::uint8_t>(d >> 8 * i);
        for (int i = 0; i < 2; ++i) a.bytes[4 + i] = static_cast<std::uint8_t>(w >> 8 * i);
        for (int i = 0; i < 2; ++i) a.bytes[6 + i] = static_cast<std::uint8_t>(v >> 8 * i);
        for (int i = 0; i < 8; ++i) a.bytes[8 + i] = static_cast<std::uint8_t>(b >> (56 - 8 * i));
        return a;
    }
    bool operator==(const Auid&) const = default;
};

// A decoded property value (a ConstantValue's value, a control point's value).
struct Value {
    enum class Kind { rational, integer, real, other };
    Kind kind = Kind::other;
    Rational rational{};
    std::int64_t integer = 0;
    double real = 0.0;
    std::string type_name;  // the stored type's name, for `other`
};

// One entry of a vendor attribute list (a TaggedValue): its name and value.
struct TaggedValue {
    std::string name;
    std::optional<Value> value;
};

namespace detail {
class Reader;  // the open file's decoded object graph; internal to aaf/
struct Node;   // one stored object
// The reader of a File, shared by the File and every handle it gave out. The
// File empties it when closed: a handle then throws instead of reading freed objects.
using SharedReader = std::shared_ptr<const std::unique_ptr<Reader>>;
}  // namespace detail

class Mob;

// Any stored object: its class as stored and as the nearest baseline class.
class Object {
  public:
    Object() = default;
    Object(detail::SharedReader reader, const detail::Node* node)
        : reader_(std::move(reader)), node_(node) {}

    // The class name as stored, also for extension classes (e.g. a vendor's subclass).
    std::string class_name() const;
    // True when the object's class is `baseline_name` or derives from it.
    bool is(std::string_view baseline_name) const;

    // Tells this object apart from every other object of its file (equal for two
    // handles of one object); 0 for an empty handle.
    std::uint64_t identity() const;

    // The TaggedValues of the attribute list `list_name`, a vendor property
    // known by its name in the file's MetaDictionary (e.g. a component's
    // "ComponentAttributeList"), in stored order; empty without one. Entries
    // that cannot be read are left out.
    std::vector<TaggedValue> tagged_values(std::string_view list_name) const;

  protected:
    detail::SharedReader reader_;
    const detail::Node* node_ = nullptr;  // valid while *reader_ holds the reader
};

struct ControlPoint {
    std::optional<Value> time;
    std::optional<Value> value;
};

class Parameter : public Object {
  public:
    using Object::Object;
    // The ParameterDefinition's Name; the well-known name of its AUID when the
    // dictionary has none or an empty one; empty when neither exists.
    std::string name() const;
    std::optional<Auid> definition_id() const;
    // ConstantValue: its value. Absent for other classes or undecodable values.
    std::optional<Value> value() const;
    // VaryingValue: its points in stored order. Throws Error when they cannot be read.
    std::vector<ControlPoint> control_points() const;
    // VaryingValue: the AUID of its InterpolationDefinition, and that
    // definition's Name (empty when it has none).
    std::optional<Auid> interpolation_id() const;
    std::string interpolation_name() const;
};

// A component or segment of a slot.
class Component : public Object {
  public:
    using Object::Object;
    std::optional<std::int64_t> length() const;
    // The AUID of its DataDefinition (the kind of essence it describes);
    // absent when the component names none.
    std::optional<Auid> data_definition_id() const;
    // SourceClip (SourceReference) values.
    std::optional<std::int64_t> start() const;
    // Timecode: its Start, in frames of the slot's edit rate. Absent for other classes.
    std::optional<std::int64_t> timecode_start() const;
    bool is_source_reference() const;           // names a referenced mob (SourceClip and kin)
    std::optional<Mob> referenced_mob() const;  // resolved among the content's mobs
    std::optional<std::uint32_t> source_mob_slot_id() const;
    // Sequence: its components, in order. Absent when the object has no component list.
    std::optional<std::vector<Component>> components() const;
    // OperationGroup: its input segments, in order. Absent when it has none.
    std::optional<std::vector<Component>> input_segments() const;
    // OperationGroup: its parameters, in order (empty when none).
    std::vector<Parameter> parameters() const;
    // OperationGroup: the AUID of its OperationDefinition.
    std::optional<Auid> operation_id() const;
    // Selector: the segment it selects.
    std::optional<Component> selected() const;
    // Selector: its alternates, in order (empty when none).
    std::vector<Component> alternates() const;
    // Transition: its OperationGroup (the effect of the transition).
    std::optional<Component> transition_operation() const;
};

class Slot : public Object {
  public:
    using Object::Object;
    std::optional<std::string> name() const;
    std::optional<std::uint32_t> slot_id() const;
    // The channel (1-based) of a multichannel essence that the slot carries.
    std::optional<std::uint32_t> physical_track_number() const;
    std::optional<Rational> edit_rate() const;  // TimelineMobSlot / EventMobSlot
    std::optional<Component> segment() const;
};

// An essence descriptor of a source mob.
class Descriptor : public Object {
  public:
    using Object::Object;
    std::optional<std::uint32_t> channels() const;
    std::optional<Rational> audio_sampling_rate() const;
    std::optional<std::uint32_t> quantization_bits() const;
    std::optional<Rational> sample_rate() const;
    std::optional<std::int64_t> essence_length() const;
    std::optional<std::uint16_t> block_align() const;  // PCMDescriptor
    // True for descriptors of file essence (FileDescriptor and its subclasses),
    // as opposed to tapes, films and imported originals.
    bool describes_file() const;
    // True for descriptors of sound essence: SoundDescriptor (PCMDescriptor ...),
    // WAVEDescriptor, AIFCDescriptor, or a MultipleDescriptor holding one.
    bool describes_sound() const;
    // Where the essence lives when it is not in this file: each NetworkLocator's
    // URLString and TextLocator's Name, in stored order (a MultipleDescriptor
    // without locators of its own: those of its sub-descriptors). Locators
    // without a readable text are left out.
    std::vector<std::string> locators() const;
};

class Mob : public Object {
  public:
    using Object::Object;
    // The one text form of a MobID, used by cache keys and searches alike.
    std::optional<std::string> mob_id() const;
    std::optional<std::string> name() const;
    std::vector<Slot> slots() const;
    std::optional<Auid> usage_code() const;
    std::optional<Descriptor> essence_descriptor() const;  // SourceMob only
};

// A source mob whose essence lies outside the AAF file: its file descriptor has
// locators and no EssenceData carries its MobID. Pictures and data too: the
// timeline stage keeps the sound sources its composition plays.
struct LinkedSource {
    Mob mob;
    std::string mob_id;
    Descriptor descriptor;
    std::vector<std::string> locators;
};

class EssenceData : public Object {
  public:
    using Object::Object;
    std::optional<std::string> mob_id() const;
    // The data stream as a WAV file: a stored RIFF/WAVE as it is, raw PCM with a
    // canonical header in front, AIFF/AIFF-C converted; anything else as stored.
    // Throws Error when the stream cannot be read or normalised.
    std::vector<std::byte> read() const;
    // The same WAV file, read by range as needed: nothing but the header is
    // read here, and it fails where read() would. Stays valid after the File
    // is closed.
    std::shared_ptr<const audio::ByteSource> open() const;
    // The audio of the stream as frames read by range, without a WAV view: a
    // stored RIFF/WAVE through its header, raw PCM and AIFF as the samples of
    // the format they state; nullptr when the stream holds no audio (empty,
    // pictures, compressed AIFF, anything else). Fails where open() would, and
    // stays valid after the File is closed.
    std::shared_ptr<const audio::FrameSource> frames() const;
    // The stream's bytes exactly as stored.
    std::vector<std::byte> read_stored() const;
    std::uint64_t stored_size() const;
};

// An AAF file opened read-only. Closes on destruction; close() may be called early.
class File {
  public:
    // Throws Error with a message a person can act on.
    static File open(const std::filesystem::path& path);
    // The same over bytes held in memory (tests, fuzzing).
    static File open_bytes(std::vector<std::byte> bytes);
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;
    ~File();
    void close();

    std::vector<EssenceData> essence_data() const;    // content, stored order
    std::vector<Mob> mobs() const;                    // content, stored order
    std::vector<Mob> composition_mobs() const;        // all CompositionMobs
    std::vector<Mob> top_level_compositions() const;  // usage Usage_TopLevel
    std::optional<Mob> find_mob(std::string_view mob_id_text) const;
    // The linked sources, in the content's mob order.
    std::vector<LinkedSource> linked_sources() const;
    std::uint32_t sector_size() const;

  private:
    explicit File(std::unique_ptr<detail::Reader> reader);
    std::shared_ptr<std::unique_ptr<detail::Reader>> reader_;
};

}  // namespace zembrix::aaf
