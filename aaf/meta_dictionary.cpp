// The classes and properties a file knows: the baseline ones, and the
// definitions of its MetaDictionary.

#include <algorithm>

#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"
#include "aaf/reader.hpp"
#include "aaf/reader_shared.hpp"

namespace zembrix::aaf::detail {

// Works in two passes because a class may stand in the table before its parent; the second pass
// can look up any parent by name.
void Reader::load_baseline() {
    for (const BaselineClass& c : baseline_classes()) {
        auto info = std::make_unique<ClassInfo>();
        info->id = c.auid.bytes;
        info->name = c.name;
        info->baseline = true;
        // The plain pointer is taken before the unique_ptr moves into classes_; the object itself
        // does not move, so the pointer stays good.
        baseline_by_name_[c.name] = info.get();
        classes_[info->id] = std::move(info);
    }
    for (const BaselineClass& c : baseline_classes()) {
        ClassInfo* info = classes_[c.auid.bytes].get();
        auto parent = baseline_by_name_.find(c.parent);
        // A parent name that is not in the table leaves the class without a parent, which ends the
        // upward walk there.
        info->parent = parent == baseline_by_name_.end() ? nullptr : parent->second;
        info->nearest_baseline = info;
    }
    for (const BaselineProperty& p : baseline_properties()) {
        // Entries with pid 0 stay out of the map, so pid_of looks for them among the file's own
        // property definitions.
        if (p.pid != 0) baseline_pid_[p.auid.bytes] = p.pid;
    }
}

// An extension class whose parent is known by key only until every class is in.
struct Reader::PendingClass {
    ClassInfo* info;
    Key16 parent;
};

void Reader::load_meta_dictionary() {
    const Node& r = root();
    const Node* meta = strong(r, pid::Root::MetaDictionary);
    if (!meta) return;
    // A damaged definition costs only that definition: the baseline still applies.
    const std::vector<PendingClass> pending = load_class_definitions(*meta);
    link_parents(pending);
    link_nearest_baselines(pending);
    load_type_definitions(*meta);
}

std::vector<Reader::PendingClass> Reader::load_class_definitions(const Node& meta) {
    std::vector<PendingClass> pending;
    std::vector<SetElement> defs;
    try {
        defs = strong_collection(meta, pid::MetaDictionary::ClassDefinitions);
    } catch (const Error&) {
        // No readable class definitions: the baseline classes alone apply.
    }
    for (const SetElement& e : defs) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            // Runs before the test for a known class, because a file can add properties of its own
            // to a baseline class, whose definition is otherwise skipped.
            load_property_definitions(*e.node);
            // A baseline class or an earlier definition with the same id wins over this one.
            if (classes_.count(id->bytes)) continue;
            pending.push_back(add_extension_class(*e.node, *id));
        } catch (const Error&) {
            // This class definition is damaged: it is skipped, the others count.
        }
    }
    return pending;
}

void Reader::load_property_definitions(const Node& class_def) {
    for (const SetElement& pd : strong_collection(class_def, pid::ClassDefinition::Properties)) {
        const auto local_id = uint16(*pd.node, pid::PropertyDefinition::LocalIdentification);
        const auto pauid = auid(*pd.node, pid::MetaDefinition::Identification);
        // Ids below 0x8000 are left to the baseline table; 0x8000 and up are the ones a file
        // assigns itself.
        if (!local_id || !pauid || *local_id < 0x8000) continue;
        dynamic_pids_[*local_id] = pauid->bytes;
        if (auto name = string(*pd.node, pid::MetaDefinition::Name)) {
            std::vector<std::uint16_t>& pids = dynamic_names_[*name];
            // Several classes may use one name for different properties, so a name keeps a list of
            // ids, each entered once and in the order found.
            if (std::find(pids.begin(), pids.end(), *local_id) == pids.end())
                pids.push_back(*local_id);
        }
    }
}

Reader::PendingClass Reader::add_extension_class(const Node& class_def, const Auid& id) {
    auto info = std::make_unique<ClassInfo>();
    info->id = id.bytes;
    // Without a stored name the class goes by the text of its AUID.
    info->name = string(class_def, pid::MetaDefinition::Name).value_or(id.text());
    Key16 parent{};
    if (auto k = weak_key(class_def, pid::ClassDefinition::ParentClass); k && k->size() == 16)
        parent = key16(k->data());
    // The pointer must be taken before the move on the next line empties `info`.
    const PendingClass added{info.get(), parent};
    classes_[info->id] = std::move(info);
    return added;
}

void Reader::link_parents(const std::vector<PendingClass>& pending) {
    for (const PendingClass& p : pending) {
        // A parent that is not known, or a class that names itself as parent, ends in null; a
        // self-link would make the chain endless.
        auto it = classes_.find(p.parent);
        p.info->parent =
            it == classes_.end() || it->second.get() == p.info ? nullptr : it->second.get();
    }
}

void Reader::link_nearest_baselines(const std::vector<PendingClass>& pending) {
    const ClassInfo* fallback = baseline_class("InterchangeObject");
    for (const PendingClass& p : pending) {
        const ClassInfo* c = p.info;
        // The walk is capped because two classes may name each other as parent, a loop that
        // link_parents does not break. For X under Y under a baseline class B, both X and Y get B;
        // a walk that finds no baseline class falls back to InterchangeObject.
        int steps = 0;
        while (c && !c->baseline && steps++ < kMaxClassDepth) c = c->parent;
        p.info->nearest_baseline = c && c->baseline ? c : fallback;
    }
}

void Reader::load_type_definitions(const Node& meta) {
    std::vector<SetElement> types;
    try {
        types = strong_collection(meta, pid::MetaDictionary::TypeDefinitions);
    } catch (const Error&) {
        // No readable type definitions: the baseline types alone apply.
    }
    for (const SetElement& e : types) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            TypeInfo t;
            t.name = string(*e.node, pid::MetaDefinition::Name).value_or(id->text());
            // The class of a type definition is read from the clsid of its storage entry, not from
            // a property.
            t.class_id = cfb_.entry(e.node->sid).clsid;
            t.node = e.node;
            // Assignment lets the last definition of an id win, unlike classes, where the first
            // one stays.
            file_types_[id->bytes] = std::move(t);
        } catch (const Error&) {
            // This type definition is damaged: it is skipped, the others count.
        }
    }
}

}  // namespace zembrix::aaf::detail
