// Description types, well-known AUIDs and the builders of the AAF writer.

#include "tests/support/aaf_writer.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

#include "common/ascii.hpp"
#include "tests/support/aaf_writer_internal.hpp"

namespace zembrix::aaf_writer {

namespace detail {

namespace {
// The rows come from the included list. Both lookups below return pointers into this static array,
// so a result stays valid for the whole run.
const BaselineClass kClasses[] = {
#include "tests/support/aaf_writer_ids.inc"
};
}  // namespace

// Compares names exactly, case included, and gives nullptr for an unknown one, which `class_id`
// turns into an exception.
const BaselineClass* find_baseline_class(std::string_view name) {
    for (const auto& c : kClasses) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

const BaselineClass* find_baseline_class(const Auid& id) {
    // Parsed on the first call and kept in table order, so that index i here and in `kClasses`
    // means the same class. Malformed AUID text in a row would throw from that first lookup.
    static const std::vector<Auid> ids = [] {
        std::vector<Auid> v;
        for (const auto& c : kClasses) v.push_back(Auid::parse(c.auid));
        return v;
    }();
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return &kClasses[i];
    return nullptr;
}

}  // namespace detail

namespace {

// Appends the low `n` bytes of `v`, lowest first: 0x1234 with n = 2 gives 34 12. Signed callers
// cast to the unsigned type of the same width first, which keeps the two's complement bits.
void put_le(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::byte>((v >> (8 * i)) & 0xff));
}

}  // namespace

Auid Auid::parse(std::string_view text) {
    // dddddddd-wwww-vvvv-bbbb-bbbbbbbbbbbb
    std::string hex;
    for (char c : text) {
        if (c == '-') continue;
        if (hex_digit(c) < 0) throw std::invalid_argument("bad AUID text: " + std::string(text));
        hex.push_back(c);
    }
    // Only hex digits and dashes get this far, so 32 digits in 36 characters also means exactly
    // four dashes.
    if (hex.size() != 32 || text.size() != 36)
        throw std::invalid_argument("bad AUID text: " + std::string(text));
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<std::uint8_t>(hex_digit(hex[2 * i]) * 16 + hex_digit(hex[2 * i + 1]));
    Auid a;
    // Data1, Data2, Data3 little-endian; Data4 in order.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    // For example, text starting 0d010102-0101-0700-060e is stored as 02 01 01 0d, 01 01, 00 07,
    // 06 0e.
    for (int i = 0; i < 16; ++i) a.bytes[i] = b[order[i]];
    return a;
}

// The inverse of `parse`, always in lower case. The byte order only swaps positions in place, so
// it undoes itself and the same table serves both directions.
std::string Auid::text() const {
    static const char* digits = "0123456789abcdef";
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    std::string s;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 digit groups.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        const std::uint8_t v = bytes[order[i]];
        s.push_back(digits[v >> 4]);
        s.push_back(digits[v & 15]);
    }
    return s;
}

// Lays out 12 label bytes, one fixed byte, three bytes left at zero, the number in bytes 16 to 19
// and a 12-byte tail. Only the number varies, so distinct numbers give distinct ids; 258 is stored
// as 00 00 01 02.
MobId MobId::from_number(std::uint32_t n) {
    static const std::uint8_t label[12] = {0x06, 0x0a, 0x2b, 0x34, 0x01, 0x01,
                                           0x01, 0x01, 0x01, 0x01, 0x0f, 0x00};
    MobId id;
    std::memcpy(id.bytes.data(), label, 12);
    id.bytes[12] = 0x13;
    // Material: n big-endian first, so that sets sorted by key keep the numbers' order,
    // then a fixed tail of this writer.
    id.bytes[16] = static_cast<std::uint8_t>(n >> 24);
    id.bytes[17] = static_cast<std::uint8_t>(n >> 16);
    id.bytes[18] = static_cast<std::uint8_t>(n >> 8);
    id.bytes[19] = static_cast<std::uint8_t>(n);
    static const std::uint8_t tail[12] = {0x5a, 0x7e, 0xb1, 0x11, 0x06, 0x0e,
                                          0x2b, 0x34, 0x7f, 0x7f, 0x2a, 0x80};
    std::memcpy(id.bytes.data() + 20, tail, 12);
    return id;
}

// No id from `from_number` is zero, not even for number 0, because its label bytes are not.
bool MobId::is_zero() const {
    for (auto b : bytes)
        if (b != 0) return false;
    return true;
}

namespace ids {
namespace {
// Parsed once per text; the texts are string literals.
const Auid& cached(const char* text) {
    // The key is the pointer, not the characters, so a text must outlive the map and never change.
    // One map per thread needs no lock, and map nodes do not move, so a returned reference
    // survives later insertions until its thread ends.
    static thread_local std::map<const char*, Auid> parsed;
    auto it = parsed.find(text);
    if (it == parsed.end()) it = parsed.emplace(text, Auid::parse(text)).first;
    return it->second;
}
}  // namespace
Auid usage_top_level() {
    return cached("0d010102-0101-0700-060e-2b3404010101");
}
Auid usage_sub_clip() {
    return cached("0d010102-0101-0500-060e-2b3404010101");
}
Auid usage_adjusted_clip() {
    return cached("0d010102-0101-0600-060e-2b3404010101");
}
Auid usage_lower_level() {
    return cached("0d010102-0101-0800-060e-2b3404010101");
}

Auid data_sound() {
    return cached("01030202-0200-0000-060e-2b3404010101");
}
Auid data_legacy_sound() {
    return cached("78e1ebe1-6cef-11d2-807d-006008143e6f");
}
Auid data_picture() {
    return cached("01030202-0100-0000-060e-2b3404010101");
}
Auid data_timecode() {
    return cached("01030201-0100-0000-060e-2b3404010101");
}

Auid op_mono_audio_gain() {
    return cached("9d2ea894-0968-11d3-8a38-0050040ef7d2");
}
Auid op_stereo_audio_gain() {
    return cached("9d2ea895-0968-11d3-8a38-0050040ef7d2");
}
Auid op_mono_audio_pan() {
    return cached("9d2ea893-0968-11d3-8a38-0050040ef7d2");
}
Auid op_mono_audio_dissolve() {
    return cached("0c3bea41-fc05-11d2-8a29-0050040ef7d2");
}
Auid op_audio_channel_combiner() {
    return cached("6b46dd7a-132d-4856-ab21-8b751d8462ec");
}

Auid param_amplitude() {
    return cached("e4962321-2267-11d3-8a4c-0050040ef7d2");
}
Auid param_level() {
    return cached("e4962320-2267-11d3-8a4c-0050040ef7d2");
}
Auid param_pan() {
    return cached("e4962322-2267-11d3-8a4c-0050040ef7d2");
}
Auid param_avid_control_clip_ratio() {
    return cached("47c00f7d-fb55-11d3-9ff7-0004ac969f50");
}
Auid param_pan_vol_is_trim_gain() {
    return cached("922d458d-8f22-11d4-a03c-0004ac969f50");
}
Auid param_avid_lfe_gain() {
    return cached("9900d01e-ed98-4ed0-8154-5c570966978a");
}

Auid interp_linear() {
    return cached("5b6c85a4-0ede-11d3-80a9-006008143e6f");
}
Auid interp_constant() {
    return cached("5b6c85a5-0ede-11d3-80a9-006008143e6f");
}

Auid type_rational() {
    return cached("03010100-0000-0000-060e-2b3401040101");
}
Auid type_int32() {
    return cached("01010700-0000-0000-060e-2b3401040101");
}
Auid type_int16() {
    return cached("01010600-0000-0000-060e-2b3401040101");
}
Auid type_uint16() {
    return cached("01010200-0000-0000-060e-2b3401040101");
}
Auid type_uint8() {
    return cached("01010100-0000-0000-060e-2b3401040101");
}
Auid type_int64() {
    return cached("01010800-0000-0000-060e-2b3401040101");
}
Auid type_string() {
    return cached("01100200-0000-0000-060e-2b3401040101");
}
Auid type_uint8_array() {
    return cached("04010100-0000-0000-060e-2b3401040101");
}

// The table's own `auid` pointer is passed on, so it meets the lifetime rule of `cached`.
Auid class_id(std::string_view baseline_class_name) {
    const auto* c = detail::find_baseline_class(baseline_class_name);
    if (!c)
        throw std::invalid_argument("not a baseline class: " + std::string(baseline_class_name));
    return cached(c->auid);
}
}  // namespace ids

// Eight bytes, numerator first, stored as given without reducing: 1/2 becomes 01 00 00 00 02 00 00
// 00.
Indirect Indirect::rational(std::int32_t numerator, std::int32_t denominator) {
    Indirect v{ids::type_rational(), {}};
    put_le(v.value, static_cast<std::uint32_t>(numerator), 4);
    put_le(v.value, static_cast<std::uint32_t>(denominator), 4);
    return v;
}
Indirect Indirect::int32(std::int32_t x) {
    Indirect v{ids::type_int32(), {}};
    put_le(v.value, static_cast<std::uint32_t>(x), 4);
    return v;
}
Indirect Indirect::int16(std::int16_t x) {
    Indirect v{ids::type_int16(), {}};
    put_le(v.value, static_cast<std::uint16_t>(x), 2);
    return v;
}
Indirect Indirect::uint16(std::uint16_t x) {
    Indirect v{ids::type_uint16(), {}};
    put_le(v.value, x, 2);
    return v;
}
Indirect Indirect::int64(std::int64_t x) {
    Indirect v{ids::type_int64(), {}};
    put_le(v.value, static_cast<std::uint64_t>(x), 8);
    return v;
}
Indirect Indirect::string(std::string_view utf8) {
    return Indirect{ids::type_string(), detail::utf16(utf8)};
}
// A fixed id, so that values and the type's declaration agree in every run.
Auid Indirect::float32_type() {
    static const Auid id = Auid::parse("5a7eb1f0-3201-4e7a-9c2d-7a5f11e0f032");
    return id;
}
Indirect Indirect::float32(float x) {
    Indirect v{float32_type(), {}};
    std::uint32_t bits = 0;
    // Copies the bit pattern instead of converting the number: 1.0f is 0x3f800000, stored as 00 00
    // 80 3f.
    std::memcpy(&bits, &x, 4);
    put_le(v.value, bits, 4);
    return v;
}
// The bytes must already be in stored form; their count is not checked against `type`.
Indirect Indirect::raw(Auid type, Bytes value) {
    return Indirect{type, std::move(value)};
}

// Leaves `points` empty. Building a parameter does not list its definition in a document;
// `add_parameter_definition` does that separately.
Parameter constant(Auid definition, Indirect value) {
    Parameter p;
    p.kind = Parameter::Kind::constant;
    p.definition = definition;
    p.value = std::move(value);
    return p;
}

// Leaves `value` unset and keeps the points in the order given, without sorting them by time.
Parameter varying(Auid definition, std::vector<ControlPoint> points, Auid interpolation) {
    Parameter p;
    p.kind = Parameter::Kind::varying;
    p.definition = definition;
    p.interpolation = interpolation;
    p.points = std::move(points);
    return p;
}

DynamicProperty attribute_list(std::uint16_t pid, std::string name,
                               std::vector<TaggedValue> entries) {
    DynamicProperty p;
    p.pid = pid;
    // A vendor AUID made from the name: the same name always gets the same one.
    std::uint32_t hash = 2166136261u;
    // 32-bit FNV-1a. The cast to an unsigned byte keeps characters above 0x7f from being
    // sign-extended, so the id is the same whether char is signed or not.
    for (char ch : name) hash = (hash ^ static_cast<std::uint8_t>(ch)) * 16777619u;
    char text[40];
    // The zero-padded hash always fills eight digits, so the text has the 36 characters `parse`
    // demands, and with its terminator fits the buffer.
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-0004ac969f50", hash);
    p.id = Auid::parse(text);
    p.name = std::move(name);
    // StrongReferenceVector<TaggedValue>
    p.type = Auid::parse("05060700-0000-0000-060e-2b3401040101");
    p.tagged = std::move(entries);
    return p;
}

// A transition overlaps its neighbours, so its length is taken off: filler 10, clip 50, transition
// 5 and clip 50 make 105. An empty list gives length 0, not an absent length.
Component sequence(std::vector<Component> components) {
    Component c;
    c.kind = Component::Kind::sequence;
    std::int64_t length = 0;
    for (const auto& e : components) {
        const std::int64_t l = e.length.value_or(0);
        length += e.kind == Component::Kind::transition ? -l : l;
    }
    c.length = length;
    // Moved only after the loop, which still reads the components.
    c.children = std::move(components);
    return c;
}

// `start` is set even when it is 0, whereas a bare `Component` has none. The data definition stays
// at its default, sound.
Component source_clip(MobId mob, std::uint32_t slot_id, std::int64_t length, std::int64_t start) {
    Component c;
    c.kind = Component::Kind::source_clip;
    c.source_id = mob;
    c.source_slot_id = slot_id;
    c.length = length;
    c.start = start;
    return c;
}

Component filler(std::int64_t length) {
    Component c;
    c.kind = Component::Kind::filler;
    c.length = length;
    return c;
}

Component transition(std::int64_t length) {
    // The group has no inputs to take a length from and would get 0, so the transition's own
    // length is passed explicitly.
    return transition(length, operation_group(ids::op_mono_audio_dissolve(), {}, {}, length));
}

// Makes `group` the single child a transition must have; its length is not compared with `length`.
Component transition(std::int64_t length, Component group) {
    Component c;
    c.kind = Component::Kind::transition;
    c.length = length;
    c.children.push_back(std::move(group));
    return c;
}

Component operation_group(Auid operation, std::vector<Component> inputs,
                          std::vector<Parameter> parameters, std::optional<std::int64_t> length) {
    Component c;
    c.kind = Component::Kind::operation_group;
    c.operation = operation;
    // A given length wins even when it is 0. Otherwise inputs of 50 and 30 give 50, the first
    // one's. This must be read before `inputs` is moved from below.
    c.length = length ? *length : (inputs.empty() ? 0 : inputs.front().length.value_or(0));
    c.children = std::move(inputs);
    c.parameters = std::move(parameters);
    return c;
}

Component timecode(std::int64_t length, std::int64_t start, std::uint16_t fps, bool drop) {
    Component c;
    c.kind = Component::Kind::timecode;
    // Replaces the default, which is sound.
    c.data_definition = ids::data_timecode();
    c.length = length;
    c.timecode_start = start;
    c.fps = fps;
    c.drop = drop;
    return c;
}

Component selector(Component selected, std::vector<Component> alternates) {
    Component c;
    c.kind = Component::Kind::selector;
    // Copied as an optional, so an absent length stays absent instead of becoming 0; the
    // alternates' lengths play no part. The selected segment must then go in first, since position
    // alone tells it from the alternates.
    c.length = selected.length;
    c.children.push_back(std::move(selected));
    for (auto& a : alternates) c.children.push_back(std::move(a));
    return c;
}

Component nested_scope(std::vector<Component> slots) {
    Component c;
    c.kind = Component::Kind::nested_scope;
    // Slots of 40 and 50 give 50, whatever the longest is. Read before the move empties `slots`.
    c.length = slots.empty() ? 0 : slots.back().length.value_or(0);
    c.children = std::move(slots);
    return c;
}

// `length` stays unset, so `sequence` would count a marker as 0.
Component comment_marker(std::int64_t position, std::string comment) {
    Component c;
    c.kind = Component::Kind::comment_marker;
    c.data_definition = Auid::parse("01030201-1000-0000-060e-2b3404010101");
    c.position = position;
    c.comment = std::move(comment);
    return c;
}

Slot timeline_slot(std::uint32_t id, std::optional<std::string> name,
                   std::optional<Rational> edit_rate, Component segment) {
    Slot s;
    s.id = id;
    s.name = std::move(name);
    // Passing nullopt overrides the 25/1 default of `Slot` and leaves the slot without an edit
    // rate.
    s.edit_rate = edit_rate;
    s.segment = std::move(segment);
    return s;
}

// Each call takes the next number from the document's counter, so its ids do not repeat until 32
// bits wrap. A `usage` of nullopt leaves the usage code out. The reference points into this
// document's `mobs`, not into any copy of it.
Mob& Document::add_composition(std::string name, std::optional<Auid> usage) {
    Mob m;
    m.kind = Mob::Kind::composition;
    m.id = new_mob_id();
    m.name = std::move(name);
    m.usage_code = usage;
    mobs.push_back(std::move(m));
    return mobs.back();
}

// Searches in storage order, so the first mob wins if two share an id; nullptr when none has it.
Mob* Document::find(const MobId& id) {
    for (auto& m : mobs)
        if (m.id == id) return &m;
    return nullptr;
}

// Appends without looking for `id` among those listed, so a second call with the same id lists it
// twice. A `name` of nullopt and an empty one are kept distinct.
void Document::add_parameter_definition(Auid id, std::optional<std::string> name, Auid type) {
    ParameterDefinition d;
    d.id = id;
    d.name = std::move(name);
    d.type = type;
    parameter_definitions.push_back(std::move(d));
}

}  // namespace zembrix::aaf_writer
