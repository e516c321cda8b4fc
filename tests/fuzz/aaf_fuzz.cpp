// libFuzzer target: open any bytes as an AAF file, walk every object the
// extraction stages can reach and read every essence. Only aaf::Error may
// come out; anything else (a crash, another exception, a sanitizer report)
// is a finding.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "aaf/model.hpp"
#include "aaf/reader.hpp"

namespace {

using namespace zembrix::aaf;

// Volatile, so the compiler must keep the additions and with them the reads that feed them.
volatile std::size_t sink;

void touch(const Value& v) {
    sink = sink + static_cast<std::size_t>(v.integer) + v.type_name.size();
}

// Visits a component and everything nested in it, through both the parts of a sequence and the
// inputs of an operation. An Error from any accessor outside the inner try ends the walk of the
// whole file.
void walk(const Component& c) {
    sink = sink + c.class_name().size();
    (void)c.length();
    (void)c.start();
    (void)c.source_mob_slot_id();
    (void)c.operation_id();
    if (auto m = c.referenced_mob()) {
        (void)m->mob_id();
        (void)m->name();
    }
    for (const Parameter& p : c.parameters()) {
        sink = sink + p.name().size() + p.class_name().size();
        if (auto v = p.value()) touch(*v);
        // Bad control points cost only this parameter's remaining points; the walk goes on with
        // the next parameter.
        try {
            for (const ControlPoint& cp : p.control_points()) {
                if (cp.time) touch(*cp.time);
                // Time and value are each optional, so a point may lack either.
                if (cp.value) touch(*cp.value);
            }
        } catch (const Error&) {
        }
    }
    if (auto parts = c.components()) {
        for (const Component& x : *parts) walk(x);
    }
    if (auto inputs = c.input_segments()) {
        for (const Component& x : *inputs) walk(x);
    }
}

// Goes from mobs to slots to segments, then to the essences, so that metadata is walked before any
// essence is read.
void walk_file(const File& f) {
    for (const Mob& m : f.mobs()) {
        (void)m.mob_id();
        (void)m.name();
        (void)m.usage_code();
        if (auto d = m.essence_descriptor()) {
            (void)d->channels();
            (void)d->audio_sampling_rate();
            (void)d->quantization_bits();
            (void)d->sample_rate();
            (void)d->essence_length();
            (void)d->block_align();
        }
        for (const Slot& s : m.slots()) {
            (void)s.name();
            (void)s.slot_id();
            (void)s.edit_rate();
            if (auto seg = s.segment()) walk(*seg);
        }
    }
    (void)f.top_level_compositions();
    for (const EssenceData& e : f.essence_data()) {
        // Caught for each essence, so one that can't be read doesn't hide those after it.
        try {
            if (auto id = e.mob_id()) (void)f.find_mob(*id);
            sink = sink + e.read().size();
            // Runs only if the read before it succeeded, since an Error there leaves the try
            // block.
            sink = sink + e.read_stored().size();
        } catch (const Error&) {
        }
    }
}

// Every object of the file and every property by its stored form, through the
// stored-format layer itself (weak references and collections included).
void walk_stored(const std::vector<std::byte>& bytes) {
    using namespace zembrix::aaf::detail;
    // An Error from here is not caught in this function; it reaches the entry point, and the input
    // ends there.
    const Reader r(Source::from_bytes(bytes));
    for (std::uint32_t sid = 0; sid < r.cfb().entry_count(); ++sid) {
        const DirEntry& e = r.cfb().entry(sid);
        // Only storages can be objects. One without a parent is skipped as not part of the tree,
        // except entry 0, the root, which has none by nature.
        if ((e.type != DirEntry::storage && e.type != DirEntry::root) ||
            (sid != 0 && e.parent == kNoStream)) {
            continue;
        }
        // Two levels of catch: the outer gives up one object whose node can't be read, the inner
        // only one property, so a damaged item doesn't shield the rest from the walk.
        try {
            const Node& n = r.node(sid);
            for (const Property& p : n.props) {
                try {
                    // The stored form picks the accessor, so each property is read the way the
                    // file itself declares it.
                    switch (p.form) {
                        case sf_data:
                            (void)r.value(n, p.pid);
                            break;
                        case sf_strong:
                            (void)r.strong(n, p.pid);
                            break;
                        case sf_strong_vector:
                        case sf_strong_set:
                            (void)r.strong_collection(n, p.pid);
                            break;
                        case sf_weak:
                            (void)r.weak(n, p.pid);
                            break;
                        case sf_weak_vector:
                        case sf_weak_set:
                            (void)r.weak_collection(n, p.pid);
                            break;
                        case sf_data_stream:
                            (void)r.data_stream(n, p.pid);
                            break;
                        // The form is a number from the file and may match none of the cases; such
                        // a property is passed over.
                        default:
                            break;
                    }
                } catch (const Error&) {
                }
            }
        } catch (const Error&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    // std::byte is a distinct type with no implicit conversion from an integer, hence the copy
    // byte by byte.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::byte(data[i]);
    try {
        // Must come before the next line, which moves the bytes away.
        walk_stored(bytes);
        File f = File::open_bytes(std::move(bytes));
        walk_file(f);
    } catch (const Error&) {
    }
    // Returned after an Error as well: libFuzzer may keep a rejected input in its corpus, which
    // helps it reach deeper parse failures.
    return 0;
}
