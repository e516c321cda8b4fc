/*
 * Gives the parsed file as light handles, each pairing a shared reader slot with a node, whose
 * getters read properties when asked. File holds the slot and leads to mobs and essence data; mobs
 * lead to slots and descriptors, slots to components, and components to further components,
 * parameters and the mobs they refer to, with the same slot passed on at each step. Closing the
 * File empties the slot, so property reads through handles that outlive it end in the error
 * open_reader throws. EssenceData finds its descriptor through the mob with its MobID and leaves
 * the audio work to the essence functions.
 */
#include "aaf/model.hpp"

#include <cstdio>
#include <unordered_set>

#include "aaf/auids.hpp"
#include "aaf/essence.hpp"
#include "aaf/pids.hpp"
#include "aaf/reader.hpp"
#include "common/ascii.hpp"

namespace zembrix::aaf {

using detail::Node;
using detail::Reader;
using detail::SetElement;

namespace {

// The reader behind a handle; throws once the file is closed.
const Reader& open_reader(const detail::SharedReader& r) {
    // There are two cases: the outer pointer is null in a File that was moved from, and the inner
    // one is null once close() has emptied the slot. The reference returned is good only until the
    // file is closed, so callers fetch it anew in each call.
    if (!r || !*r) throw Error("the AAF file is closed");
    return **r;
}

// Keeps the order of the elements. The node's class is not compared with T, so the caller must
// pass a collection whose members suit the handle type.
template <class T>
std::vector<T> wrap(const detail::SharedReader& r, const std::vector<SetElement>& elements) {
    std::vector<T> out;
    out.reserve(elements.size());
    for (const SetElement& e : elements) out.emplace_back(r, e.node);
    return out;
}

// The object a strong reference of `n` names, as a handle; absent without one.
template <class T>
std::optional<T> strong_as(const detail::SharedReader& r, const Node& n, std::uint16_t pid) {
    const Node* target = open_reader(r).strong(n, pid);
    if (!target) return std::nullopt;
    return T(r, target);
}

// The AUID key of a weak reference to a definition; absent without one.
std::optional<Auid> definition_key(const Reader& r, const Node& n, std::uint16_t pid) {
    const auto key = r.weak_key(n, pid);
    // key16 reads 16 bytes, so the length is tested first; a key of another length counts as no
    // reference.
    if (!key || key->size() != 16) return std::nullopt;
    return detail::to_auid(detail::key16(key->data()));
}

}  // namespace

// ---- Auid ----

std::string Auid::text() const {
    // The first three groups are stored little-endian and so print reversed: bytes 78 56 34 12
    // become 12345678. The last eight bytes print as stored. The text has 36 characters, which fit
    // the buffer with their terminator.
    const auto& b = bytes;
    char buf[40];
    std::snprintf(buf, sizeof buf,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[3],
                  b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return buf;
}

// The inverse of text(), which also takes upper-case digits if hex_digit does. Malformed text
// gives nullopt rather than an error.
std::optional<Auid> Auid::parse(std::string_view text) {
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> raw{};  // in text order
    std::size_t k = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-') continue;
        const int hi = hex_digit(text[i]);
        // Digits are taken in pairs, with the extra ++i below stepping over the second one. A dash
        // or the end of the text in place of the second digit gives a negative value and rejects
        // the text.
        const int lo = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0 || k >= 16) return std::nullopt;
        raw[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
        ++i;
    }
    // Catches surplus dashes that the loop steps over: `--` in place of one digit pair leaves only
    // 15 bytes.
    if (k != 16) return std::nullopt;
    Auid a;
    // Puts the first three groups back into little-endian order, so 12345678 is stored as 78 56 34
    // 12.
    a.bytes = {raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
               raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
    return a;
}

// ---- Object ----

std::uint64_t Object::identity() const {
    if (!node_) return 0;
    // Called for its throw alone: node_ may be followed only while the reader is open.
    open_reader(reader_);
    // One is added because 0 already means a handle without an object, and a sid of 0 would look
    // the same. Widening first keeps the largest sid from wrapping.
    return std::uint64_t{node_->sid} + 1;
}

std::string Object::class_name() const {
    if (!node_) return std::string();
    open_reader(reader_);
    return node_->cls->name;
}

// False for a handle without a node. The getters below lean on this: once is() has returned true,
// they use *node_ without a further test.
bool Object::is(std::string_view baseline_name) const {
    return node_ && open_reader(reader_).is(*node_, baseline_name);
}

// Finds the list by its property name, which the file itself defines, and returns what can be read
// of it in stored order; a name the file does not define gives an empty result.
std::vector<TaggedValue> Object::tagged_values(std::string_view list_name) const {
    std::vector<TaggedValue> out;
    if (!node_) return out;
    const Reader& r = open_reader(reader_);
    // One name can stand for several property ids, defined by different classes, so each is tried
    // on this object.
    for (std::uint16_t pid : r.pids_named(list_name)) {
        const detail::Property* p = r.property(*node_, pid);
        // Only strong vectors and strong sets hold objects to walk; a property of the same name in
        // another form is passed over.
        if (!p || (p->form != detail::sf_strong_vector && p->form != detail::sf_strong_set))
            continue;
        std::vector<SetElement> elements;
        try {
            elements = r.strong_collection(*node_, pid);
        } catch (const Error&) {
            continue;  // a damaged list holds nothing that can be read
        }
        for (const SetElement& e : elements) {
            if (!r.is(*e.node, "TaggedValue")) continue;
            try {
                std::optional<std::string> name = r.string(*e.node, pid::TaggedValue::Name);
                if (!name) continue;
                // The value is read before push_back runs, so an error there leaves no half-filled
                // entry in `out`.
                out.push_back({std::move(*name), r.value(*e.node, pid::TaggedValue::Value)});
            } catch (const Error&) {
                // This entry is damaged: the others count.
            }
        }
    }
    return out;
}

// ---- Parameter ----

std::optional<Auid> Parameter::definition_id() const {
    return node_ ? open_reader(reader_).auid(*node_, pid::Parameter::Definition) : std::nullopt;
}

std::string Parameter::name() const {
    const auto id = definition_id();
    // Goes through the reader's table, where a name from the file comes before a well-known one;
    // the result is empty when neither exists.
    return id ? open_reader(reader_).parameter_name(*id) : std::string();
}

std::optional<Value> Parameter::value() const {
    if (!is("ConstantValue")) return std::nullopt;
    return open_reader(reader_).value(*node_, pid::ConstantValue::Value);
}

std::vector<ControlPoint> Parameter::control_points() const {
    std::vector<ControlPoint> out;
    if (!is("VaryingValue")) return out;
    const Reader& r = open_reader(reader_);
    // No error is caught here: a damaged point fails the whole call, unlike a damaged entry in
    // tagged_values.
    for (const SetElement& e : r.cached_collection(*node_, pid::VaryingValue::PointList)) {
        ControlPoint cp;
        // A time that reads as a rational is put into a Value by hand, with its kind and type name
        // set to match. Otherwise the general value() reads the property, so `time` can be of
        // another kind, and callers should look at `kind` first.
        if (auto t = r.rational(*e.node, pid::ControlPoint::Time)) {
            Value v;
            v.kind = Value::Kind::rational;
            v.rational = *t;
            v.type_name = "Rational";
            cp.time = v;
        } else {
            cp.time = r.value(*e.node, pid::ControlPoint::Time);
        }
        cp.value = r.value(*e.node, pid::ControlPoint::Value);
        out.push_back(std::move(cp));
    }
    return out;
}

std::optional<Auid> Parameter::interpolation_id() const {
    if (!is("VaryingValue")) return std::nullopt;
    // The reference is weak: it yields the key of the interpolation definition, which
    // interpolation_name() then looks up in the dictionary.
    return definition_key(open_reader(reader_), *node_, pid::VaryingValue::Interpolation);
}

std::string Parameter::interpolation_name() const {
    const std::optional<Auid> id = interpolation_id();
    // An interpolation that the file's dictionary does not name gives an empty string, the same as
    // no interpolation at all; interpolation_id() tells the two apart.
    return id ? open_reader(reader_).definition_name(pid::Dictionary::InterpolationDefinitions, *id)
              : std::string();
}

// ---- Component ----

std::optional<std::int64_t> Component::length() const {
    return node_ ? open_reader(reader_).int64(*node_, pid::Component::Length) : std::nullopt;
}

std::optional<Auid> Component::data_definition_id() const {
    return node_ ? definition_key(open_reader(reader_), *node_, pid::Component::DataDefinition)
                 : std::nullopt;
}

// Unlike timecode_start(), this makes no class test: the answer rests on whether the node itself
// holds the StartTime property.
std::optional<std::int64_t> Component::start() const {
    return node_ ? open_reader(reader_).int64(*node_, pid::SourceClip::StartTime) : std::nullopt;
}

std::optional<std::int64_t> Component::timecode_start() const {
    return node_ && is("Timecode") ? open_reader(reader_).int64(*node_, pid::Timecode::Start)
                                   : std::nullopt;
}

bool Component::is_source_reference() const {
    return is("SourceReference");
}

// Follows a source reference one step, to the mob it names within this file. To go down a whole
// chain, the caller picks the slot by source_mob_slot_id() and asks again from its segment.
std::optional<Mob> Component::referenced_mob() const {
    if (!is_source_reference()) return std::nullopt;
    const Reader& r = open_reader(reader_);
    const auto id = r.mob_id(*node_, pid::SourceReference::SourceID);
    if (!id) return std::nullopt;
    // A MobID of zeros only is treated as a reference to nothing, and the mobs are not searched
    // for it.
    bool zero = true;
    for (std::uint8_t b : *id) zero = zero && b == 0;
    if (zero) return std::nullopt;
    const Node* mob = r.find_mob(*id);
    // A mob that this file does not hold is no error. The caller sees the same nullopt as for a
    // zero id.
    if (!mob) return std::nullopt;
    return Mob(reader_, mob);
}

std::optional<std::uint32_t> Component::source_mob_slot_id() const {
    return is_source_reference()
               ? open_reader(reader_).uint32(*node_, pid::SourceReference::SourceMobSlotID)
               : std::nullopt;
}

// Nullopt means that the component is not a Sequence, while a Sequence without parts can give an
// empty vector.
std::optional<std::vector<Component>> Component::components() const {
    if (!is("Sequence")) return std::nullopt;
    return wrap<Component>(
        reader_, open_reader(reader_).cached_collection(*node_, pid::Sequence::Components));
}

std::optional<std::vector<Component>> Component::input_segments() const {
    // The find() test keeps a group that has no InputSegments property, which gives nullopt, apart
    // from one whose list is present but empty.
    if (!is("OperationGroup") || !node_->find(pid::OperationGroup::InputSegments))
        return std::nullopt;
    return wrap<Component>(reader_, open_reader(reader_).cached_collection(
                                        *node_, pid::OperationGroup::InputSegments));
}

std::vector<Parameter> Component::parameters() const {
    if (!is("OperationGroup")) return {};
    return wrap<Parameter>(
        reader_, open_reader(reader_).cached_collection(*node_, pid::OperationGroup::Parameters));
}

std::optional<Auid> Component::operation_id() const {
    if (!is("OperationGroup")) return std::nullopt;
    // Gives the key of the operation's definition, not the definition itself.
    return definition_key(open_reader(reader_), *node_, pid::OperationGroup::Operation);
}

std::optional<Component> Component::selected() const {
    if (!is("Selector")) return std::nullopt;
    return strong_as<Component>(reader_, *node_, pid::Selector::Selected);
}

// Reads the alternates only; the segment in use is held in a property of its own, which selected()
// returns. Unlike input_segments(), a missing list and an empty one look the same here.
std::vector<Component> Component::alternates() const {
    if (!is("Selector") || !node_->find(pid::Selector::Alternates)) return {};
    return wrap<Component>(
        reader_, open_reader(reader_).cached_collection(*node_, pid::Selector::Alternates));
}

std::optional<Component> Component::transition_operation() const {
    if (!is("Transition")) return std::nullopt;
    return strong_as<Component>(reader_, *node_, pid::Transition::OperationGroup);
}

// ---- Slot ----

std::optional<std::string> Slot::name() const {
    return node_ ? open_reader(reader_).string(*node_, pid::MobSlot::SlotName) : std::nullopt;
}

std::optional<std::uint32_t> Slot::slot_id() const {
    return node_ ? open_reader(reader_).uint32(*node_, pid::MobSlot::SlotID) : std::nullopt;
}

std::optional<std::uint32_t> Slot::physical_track_number() const {
    return node_ ? open_reader(reader_).uint32(*node_, pid::MobSlot::PhysicalTrackNumber)
                 : std::nullopt;
}

// Each of the two slot classes keeps its rate under its own property id, so the class decides
// which one is read. A slot of any other class has no edit rate.
std::optional<Rational> Slot::edit_rate() const {
    if (is("TimelineMobSlot"))
        return open_reader(reader_).rational(*node_, pid::TimelineMobSlot::EditRate);
    if (is("EventMobSlot"))
        return open_reader(reader_).rational(*node_, pid::EventMobSlot::EditRate);
    return std::nullopt;
}

std::optional<Component> Slot::segment() const {
    if (!node_) return std::nullopt;
    return strong_as<Component>(reader_, *node_, pid::MobSlot::Segment);
}

// ---- Descriptor ----

std::optional<std::uint32_t> Descriptor::channels() const {
    // No class test is made. The PCM path in the essence code calls this after its own test for a
    // PCMDescriptor and reports a missing value itself.
    return node_ ? open_reader(reader_).uint32(*node_, pid::SoundDescriptor::Channels)
                 : std::nullopt;
}
std::optional<Rational> Descriptor::audio_sampling_rate() const {
    return node_ ? open_reader(reader_).rational(*node_, pid::SoundDescriptor::AudioSamplingRate)
                 : std::nullopt;
}
std::optional<std::uint32_t> Descriptor::quantization_bits() const {
    return node_ ? open_reader(reader_).uint32(*node_, pid::SoundDescriptor::QuantizationBits)
                 : std::nullopt;
}
// Not to be confused with audio_sampling_rate(): this property belongs to FileDescriptor, the
// other to SoundDescriptor, and the WAV header for raw PCM is built from the other.
std::optional<Rational> Descriptor::sample_rate() const {
    return node_ ? open_reader(reader_).rational(*node_, pid::FileDescriptor::SampleRate)
                 : std::nullopt;
}
std::optional<std::int64_t> Descriptor::essence_length() const {
    return node_ ? open_reader(reader_).int64(*node_, pid::FileDescriptor::Length) : std::nullopt;
}
std::optional<std::uint16_t> Descriptor::block_align() const {
    return node_ ? open_reader(reader_).uint16(*node_, pid::PCMDescriptor::BlockAlign)
                 : std::nullopt;
}

bool Descriptor::describes_file() const {
    return is("FileDescriptor");
}

// True for a sound descriptor itself, or for a MultipleDescriptor with at least one sound
// descriptor among its parts.
bool Descriptor::describes_sound() const {
    if (!node_) return false;
    const Reader& r = open_reader(reader_);
    const auto sound = [&r](const Node& n) {
        return r.is(n, "SoundDescriptor") || r.is(n, "WAVEDescriptor") || r.is(n, "AIFCDescriptor");
    };
    // The parts are tested with the same lambda and not by a recursive call, so a
    // MultipleDescriptor inside another one is not opened up.
    if (sound(*node_)) return true;
    if (!is("MultipleDescriptor")) return false;
    for (const SetElement& e :
         r.cached_collection(*node_, pid::MultipleDescriptor::FileDescriptors)) {
        if (e.node && sound(*e.node)) return true;
    }
    return false;
}

namespace {

// The locator texts of one descriptor object, in stored order.
void own_locators(const Reader& r, const Node& descriptor, std::vector<std::string>& out) {
    // Locators of other classes leave `text` unset and are dropped, as are empty texts. A
    // descriptor whose locators say nothing thus adds nothing to `out`, which locators() depends
    // on.
    for (const SetElement& e : r.cached_collection(descriptor, pid::EssenceDescriptor::Locator)) {
        std::optional<std::string> text;
        if (r.is(*e.node, "NetworkLocator")) {
            text = r.string(*e.node, pid::NetworkLocator::URLString);
        } else if (r.is(*e.node, "TextLocator")) {
            text = r.string(*e.node, pid::TextLocator::Name);
        }
        if (text && !text->empty()) out.push_back(std::move(*text));
    }
}

}  // namespace

std::vector<std::string> Descriptor::locators() const {
    std::vector<std::string> out;
    if (!node_) return out;
    const Reader& r = open_reader(reader_);
    own_locators(r, *node_, out);
    // The parts are asked only when the descriptor itself gave no text, so its own locators are
    // never mixed with theirs.
    if (out.empty() && is("MultipleDescriptor")) {
        for (const SetElement& e :
             r.cached_collection(*node_, pid::MultipleDescriptor::FileDescriptors))
            own_locators(r, *e.node, out);
    }
    return out;
}

// ---- Mob ----

std::optional<std::string> Mob::mob_id() const {
    if (!node_) return std::nullopt;
    const auto id = open_reader(reader_).mob_id(*node_, pid::Mob::MobID);
    if (!id) return std::nullopt;
    // Written by the same function that builds the keys of find_mob_text, so the result can be
    // handed to File::find_mob.
    return detail::mob_id_text(id->data());
}

std::optional<std::string> Mob::name() const {
    return node_ ? open_reader(reader_).string(*node_, pid::Mob::Name) : std::nullopt;
}

std::vector<Slot> Mob::slots() const {
    if (!node_) return {};
    return wrap<Slot>(reader_, open_reader(reader_).cached_collection(*node_, pid::Mob::Slots));
}

std::optional<Auid> Mob::usage_code() const {
    return node_ ? open_reader(reader_).auid(*node_, pid::Mob::UsageCode) : std::nullopt;
}

std::optional<Descriptor> Mob::essence_descriptor() const {
    // Mobs of other classes give nullopt, and linked_sources() passes over them for that reason.
    if (!is("SourceMob")) return std::nullopt;
    return strong_as<Descriptor>(reader_, *node_, pid::SourceMob::EssenceDescription);
}

// ---- EssenceData ----

std::optional<std::string> EssenceData::mob_id() const {
    if (!node_) return std::nullopt;
    const auto id = open_reader(reader_).mob_id(*node_, pid::EssenceData::MobID);
    if (!id) return std::nullopt;
    // The same text form as Mob::mob_id(), which lets linked_sources() match essence to mobs by
    // comparing strings.
    return detail::mob_id_text(id->data());
}

namespace {

std::uint32_t stream_of(const Reader& r, const Node& n) {
    const auto sid = r.data_stream(n, pid::EssenceData::Data);
    // The message gives the object's path in the compound file, which is known even when the
    // object has no MobID.
    if (!sid) throw Error("essence data object '" + r.cfb().path(n.sid) + "' has no data stream");
    return *sid;
}

}  // namespace

// Returns the stream byte for byte: no header is added and no sample converted, in contrast to
// read().
std::vector<std::byte> EssenceData::read_stored() const {
    const Reader& r = open_reader(reader_);
    const std::uint32_t sid = stream_of(r, *node_);
    return r.cfb().read_bytes(sid, 0, r.cfb().entry(sid).size);
}

// Counts the stored bytes, which can differ from the size of what open() returns: 1000 bytes of
// raw PCM count as 1000 here, though the WAV form adds its header.
std::uint64_t EssenceData::stored_size() const {
    const Reader& r = open_reader(reader_);
    return r.cfb().entry(stream_of(r, *node_)).size;
}

namespace {

// What normalising an essence data object's stream needs to know.
struct Normalising {
    std::uint32_t sid;
    std::optional<Descriptor> descriptor;
    std::string label;
};

// Gathers what read(), open() and frames() have in common, so that all three settle on the same
// stream, descriptor and label.
Normalising normalising(const detail::SharedReader& reader, const Node& node,
                        const EssenceData& essence) {
    const Reader& r = open_reader(reader);
    Normalising n{stream_of(r, node), std::nullopt, {}};
    if (const auto id = r.mob_id(node, pid::EssenceData::MobID)) {
        // The object holds no descriptor of its own; it is taken from the source mob with the same
        // MobID. If there is no such mob the descriptor stays empty, and raw PCM then cannot be
        // recognised: it comes out as stored, without a header.
        if (const Node* mob = r.find_mob(*id)) n.descriptor = Mob(reader, mob).essence_descriptor();
    }
    // Without a MobID, messages name the essence by its path in the compound file.
    n.label = essence.mob_id().value_or(r.cfb().path(node.sid));
    return n;
}

}  // namespace

std::vector<std::byte> EssenceData::read() const {
    const Normalising n = normalising(reader_, *node_, *this);
    return detail::normalise_essence(open_reader(reader_).cfb(), n.sid, n.descriptor, n.label);
}

// The source returned does not go through the reader slot but shares the underlying file data
// where it needs it, so it can still be read after File::close().
std::shared_ptr<const audio::ByteSource> EssenceData::open() const {
    const Normalising n = normalising(reader_, *node_, *this);
    return detail::open_essence(open_reader(reader_).cfb(), n.sid, n.descriptor, n.label);
}

std::shared_ptr<const audio::FrameSource> EssenceData::frames() const {
    const Normalising n = normalising(reader_, *node_, *this);
    return detail::open_essence_frames(open_reader(reader_).cfb(), n.sid, n.descriptor, n.label);
}

// ---- File ----

File::File(std::unique_ptr<detail::Reader> reader)
    : reader_(std::make_shared<std::unique_ptr<Reader>>(std::move(reader))) {}
// Handles keep working when their File moves, because they share the slot and do not point at the
// File.
File::File(File&&) noexcept = default;
// The file held until now is closed first, so handles into it throw from then on, while those of
// `other` carry on under this File. The self-test is needed because close() would otherwise empty
// the very slot being moved.
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        reader_ = std::move(other.reader_);
    }
    return *this;
}
// Handles that outlive the File do not keep the reader alive: they still share the slot, but find
// it empty.
File::~File() {
    close();
}

File File::open(const std::filesystem::path& path) {
    return File(std::make_unique<Reader>(detail::Source::open_file(path)));
}

File File::open_bytes(std::vector<std::byte> bytes) {
    return File(std::make_unique<Reader>(detail::Source::from_bytes(std::move(bytes))));
}

// May be called more than once, and on a File that was moved from, whose slot pointer is null.
void File::close() {
    // Handles share the slot, not the reader: emptying it ends them all.
    if (reader_) reader_->reset();
}

std::vector<EssenceData> File::essence_data() const {
    const Reader& r = open_reader(reader_);
    const Node* c = r.content();
    if (!c) return {};
    return wrap<EssenceData>(reader_, r.cached_collection(*c, pid::ContentStorage::EssenceData));
}

std::vector<Mob> File::mobs() const {
    const Reader& r = open_reader(reader_);
    const Node* c = r.content();
    if (!c) return {};
    return wrap<Mob>(reader_, r.cached_collection(*c, pid::ContentStorage::Mobs));
}

std::vector<Mob> File::composition_mobs() const {
    std::vector<Mob> out;
    for (const Mob& m : mobs()) {
        if (m.is("CompositionMob")) out.push_back(m);
    }
    return out;
}

std::vector<Mob> File::top_level_compositions() const {
    std::vector<Mob> out;
    for (const Mob& m : composition_mobs()) {
        // usage_code() is optional, and an absent value never equals TopLevel, so compositions
        // without a usage code are left out.
        if (m.usage_code() == auid::Usage::TopLevel) out.push_back(m);
    }
    return out;
}

// Takes the text in the form Mob::mob_id() returns; any other spelling of the same id finds
// nothing.
std::optional<Mob> File::find_mob(std::string_view mob_id_text) const {
    const Reader& r = open_reader(reader_);
    const Node* n = r.find_mob_text(mob_id_text);
    if (!n) return std::nullopt;
    return Mob(reader_, n);
}

// Lists the source mobs whose media lies outside this file. If mob A has essence data here, mob B
// has a file descriptor with a locator, and mob C has a descriptor that is not a FileDescriptor,
// only B is returned.
std::vector<LinkedSource> File::linked_sources() const {
    // Collected up front, so that each mob below needs one set look-up and not a walk through all
    // the essence data.
    std::unordered_set<std::string> embedded;
    for (const EssenceData& essence : essence_data()) {
        if (std::optional<std::string> id = essence.mob_id()) embedded.insert(std::move(*id));
    }
    std::vector<LinkedSource> out;
    for (const Mob& mob : mobs()) {
        std::optional<Descriptor> descriptor = mob.essence_descriptor();
        // Only a FileDescriptor, or a class derived from it, speaks of a media file.
        if (!descriptor || !descriptor->describes_file()) continue;
        std::optional<std::string> id = mob.mob_id();
        // A mob without an id cannot be matched against the embedded essence, so it is left out
        // too.
        if (!id || embedded.contains(*id)) continue;
        std::vector<std::string> locators;
        try {
            locators = descriptor->locators();
        } catch (const Error&) {
            continue;  // a damaged locator list names no file
        }
        // With no locator text there is nothing to tell a caller where the media is, so the mob is
        // not listed.
        if (locators.empty()) continue;
        out.push_back({mob, std::move(*id), *descriptor, std::move(locators)});
    }
    return out;
}

std::uint32_t File::sector_size() const {
    return open_reader(reader_).cfb().sector_size();
}

}  // namespace zembrix::aaf
