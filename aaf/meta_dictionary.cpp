// The classes and properties a file knows: the baseline ones, and the
// definitions of its MetaDictionary.

#include <algorithm>

#include "aaf/baseline.hpp"
#include "aaf/pids.hpp"
#include "aaf/reader.hpp"
#include "aaf/reader_shared.hpp"

namespace zembrix::aaf::detail {

void Reader::load_baseline() {
    for (const BaselineClass& c : baseline_classes()) {
        auto info = std::make_unique<ClassInfo>();
        info->id = c.auid.bytes;
        info->name = c.name;
        info->baseline = true;
        baseline_by_name_[c.name] = info.get();
        classes_[info->id] = std::move(info);
    }
    for (const BaselineClass& c : baseline_classes()) {
        ClassInfo* info = classes_[c.auid.bytes].get();
        auto parent = baseline_by_name_.find(c.parent);
        info->parent = parent == baseline_by_name_.end() ? nullptr : parent->second;
        info->nearest_baseline = info;
    }
    for (const BaselineProperty& p : baseline_properties()) {
        if (p.pid != 0) baseline_pid_[p.auid.bytes] = p.pid;
    }
}

void Reader::load_meta_dictionary() {
    const Node& r = root();
    const Node* meta = strong(r, pid::Root::MetaDictionary);
    if (!meta) return;
    // A damaged definition costs only that definition: the baseline still applies.
    struct Pending {
        ClassInfo* info;
        Key16 parent;
    };
    std::vector<Pending> pending;
    std::vector<SetElement> defs;
    try {
        defs = strong_collection(*meta, pid::MetaDictionary::ClassDefinitions);
    } catch (const Error&) {
        // No readable class definitions: the baseline classes alone apply.
    }
    for (const SetElement& e : defs) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            for (const SetElement& pd :
                 strong_collection(*e.node, pid::ClassDefinition::Properties)) {
                const auto local_id =
                    uint16(*pd.node, pid::PropertyDefinition::LocalIdentification);
                const auto pauid = auid(*pd.node, pid::MetaDefinition::Identification);
                if (local_id && pauid && *local_id >= 0x8000) {
                    dynamic_pids_[*local_id] = pauid->bytes;
                    if (auto name = string(*pd.node, pid::MetaDefinition::Name)) {
                        std::vector<std::uint16_t>& pids = dynamic_names_[*name];
                        if (std::find(pids.begin(), pids.end(), *local_id) == pids.end())
                            pids.push_back(*local_id);
                    }
                }
            }
            if (classes_.count(id->bytes)) continue;
            auto info = std::make_unique<ClassInfo>();
            info->id = id->bytes;
            info->name = string(*e.node, pid::MetaDefinition::Name).value_or(id->text());
            Key16 parent{};
            if (auto k = weak_key(*e.node, pid::ClassDefinition::ParentClass); k && k->size() == 16)
                parent = key16(k->data());
            pending.push_back({info.get(), parent});
            classes_[info->id] = std::move(info);
        } catch (const Error&) {
            // This class definition is damaged: it is skipped, the others count.
        }
    }
    for (const Pending& p : pending) {
        auto it = classes_.find(p.parent);
        p.info->parent =
            it == classes_.end() || it->second.get() == p.info ? nullptr : it->second.get();
    }
    const ClassInfo* fallback = baseline_class("InterchangeObject");
    for (const Pending& p : pending) {
        const ClassInfo* c = p.info;
        int steps = 0;
        while (c && !c->baseline && steps++ < kMaxClassDepth) c = c->parent;
        p.info->nearest_baseline = c && c->baseline ? c : fallback;
    }

    std::vector<SetElement> types;
    try {
        types = strong_collection(*meta, pid::MetaDictionary::TypeDefinitions);
    } catch (const Error&) {
        // No readable type definitions: the baseline types alone apply.
    }
    for (const SetElement& e : types) {
        try {
            const auto id = auid(*e.node, pid::MetaDefinition::Identification);
            if (!id) continue;
            TypeInfo t;
            t.name = string(*e.node, pid::MetaDefinition::Name).value_or(id->text());
            t.class_id = cfb_.entry(e.node->sid).clsid;
            t.node = e.node;
            file_types_[id->bytes] = std::move(t);
        } catch (const Error&) {
            // This type definition is damaged: it is skipped, the others count.
        }
    }
}

}  // namespace zembrix::aaf::detail
