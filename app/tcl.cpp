/*
 * Carries values between C++ and a Tcl interpreter as Tcl_Obj references that Obj keeps counted.
 * In one direction, `call` runs a command and turns a Tcl failure into an Error; in the other,
 * Commands::dispatch runs a C++ handler and turns its exception into a Tcl failure. The
 * interpreter holds a single result that the next command replaces, so results and messages are
 * taken from it at once.
 */
#include "app/tcl.hpp"

#include <climits>

namespace zembrix::app::tcl {

namespace {

// Tcl's calls here take an int length; a larger size would be cut by the cast, and a negative one
// can mean "up to the terminator".
int checked_length(std::string_view text) {
    if (text.size() > static_cast<size_t>(INT_MAX)) throw Error("text too long for Tcl");
    return static_cast<int>(text.size());
}

std::string result_text(Tcl_Interp* interp) {
    int length = 0;
    const char* text = Tcl_GetStringFromObj(Tcl_GetObjResult(interp), &length);
    return std::string(text, static_cast<size_t>(length));
}

}  // namespace

// A new Tcl_Obj starts with count 0, so this makes it 1; a copy makes it 2, and the last
// destructor brings it to 0 and frees it.
Obj::Obj(Tcl_Obj* obj) : obj_(obj) {
    if (obj_) Tcl_IncrRefCount(obj_);
}

Obj::Obj(std::string_view text) : Obj(Tcl_NewStringObj(text.data(), checked_length(text))) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}

// Null after a move, so a moved-from Obj releases nothing.
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

std::string Obj::str() const {
    if (!obj_) return {};
    int length = 0;
    const char* text = Tcl_GetStringFromObj(obj_, &length);
    return std::string(text, static_cast<size_t>(length));
}

Obj list(std::initializer_list<Obj> elements) {
    Obj result(Tcl_NewListObj(0, nullptr));
    for (const Obj& element : elements) {
        // The list takes its own reference to each element, so they outlive the caller's
        // temporaries. Tcl allows appending only to an unshared list, which holds here because
        // `result` has the sole reference.
        Tcl_ListObjAppendElement(nullptr, result.get(), element.get());
    }
    return result;
}

Obj list(const std::vector<std::string>& elements) {
    Obj result(Tcl_NewListObj(0, nullptr));
    for (const std::string& element : elements) {
        Tcl_ListObjAppendElement(nullptr, result.get(), Obj(element).get());
    }
    return result;
}

// The first word names the command. It runs at global level, so the local variables of a calling
// Tcl procedure are not visible to it.
Obj call(Tcl_Interp* interp, const std::vector<Obj>& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Obj& word : words) objv.push_back(word.get());
    // The words stay referenced by `words` for the whole call.
    if (Tcl_EvalObjv(interp, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) !=
        TCL_OK) {
        throw Error(result_text(interp));
    }
    // The reference taken here keeps the result alive when a later command replaces it in the
    // interpreter.
    return Obj(Tcl_GetObjResult(interp));
}

Obj call(Tcl_Interp* interp, std::initializer_list<Obj> words) {
    return call(interp, std::vector<Obj>(words));
}

bool try_call(Tcl_Interp* interp, std::initializer_list<Obj> words) {
    try {
        call(interp, words);
        return true;
    } catch (const Error&) {
        // Clears the failed command's message so that it is not left behind as the interpreter's
        // result.
        Tcl_ResetResult(interp);
        return false;
    }
}

void eval_static(Tcl_Interp* interp, const char* script) {
    if (Tcl_EvalEx(interp, script, -1, TCL_EVAL_GLOBAL) != TCL_OK) {
        throw Error(result_text(interp));
    }
}

std::vector<std::string> elements(Tcl_Interp* interp, const Obj& list_obj) {
    int count = 0;
    Tcl_Obj** items = nullptr;
    // `items` points into the list's own storage, so the texts are copied out while `list_obj`
    // still holds it.
    if (Tcl_ListObjGetElements(interp, list_obj.get(), &count, &items) != TCL_OK) {
        throw Error(result_text(interp));
    }
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) result.push_back(Obj(items[i]).str());
    return result;
}

std::optional<std::vector<std::string>> split_list(std::string_view text) {
    // Tcl_SplitList wants a terminated string.
    std::string copy(text);
    int count = 0;
    const char** items = nullptr;
    // "a {b c}" gives "a" and "b c", an unclosed "{a" gives nothing, and an empty text gives an
    // empty vector. The pointers and texts share one block, hence the single Tcl_Free.
    if (Tcl_SplitList(nullptr, copy.c_str(), &count, &items) != TCL_OK) return std::nullopt;
    std::vector<std::string> result(items, items + count);
    Tcl_Free(reinterpret_cast<char*>(items));
    return result;
}

std::string get_var(Tcl_Interp* interp, const char* name) {
    // An unset variable reads as an empty string, so callers cannot tell the two apart.
    Tcl_Obj* value = Tcl_GetVar2Ex(interp, name, nullptr, TCL_GLOBAL_ONLY);
    return value ? Obj(value).str() : std::string();
}

void set_var(Tcl_Interp* interp, const char* name, const Obj& value) {
    if (!Tcl_SetVar2Ex(interp, name, nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG)) {
        throw Error(result_text(interp));
    }
}

std::string to_native(std::string_view utf) {
    Tcl_DString out;
    // A null encoding selects the system one. The call initialises `out`, which may own heap
    // memory and has to be freed after the copy.
    Tcl_UtfToExternalDString(nullptr, utf.data(), checked_length(utf), &out);
    std::string result(Tcl_DStringValue(&out), static_cast<size_t>(Tcl_DStringLength(&out)));
    Tcl_DStringFree(&out);
    return result;
}

std::string from_native(std::string_view native) {
    Tcl_DString out;
    Tcl_ExternalToUtfDString(nullptr, native.data(), checked_length(native), &out);
    std::string result(Tcl_DStringValue(&out), static_cast<size_t>(Tcl_DStringLength(&out)));
    Tcl_DStringFree(&out);
    return result;
}

Commands::~Commands() {
    for (auto& entry : entries_) {
        // Deleting the interpreter deletes its commands and so sets `deleted` through on_delete;
        // the test order then keeps `interp_` from being touched.
        if (!entry->deleted && !Tcl_InterpDeleted(interp_)) {
            Tcl_DeleteCommandFromToken(interp_, entry->token);
        }
    }
}

void Commands::add(const std::string& name, Handler handler) {
    // Tcl keeps the entry's raw address, so each entry has its own allocation that stays put when
    // the vector grows.
    auto entry = std::make_unique<Entry>(Entry{std::move(handler), nullptr});
    entry->token =
        Tcl_CreateObjCommand(interp_, name.c_str(), &Commands::dispatch, entry.get(), &on_delete);
    entries_.push_back(std::move(entry));
}

int Commands::dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* entry = static_cast<Entry*>(data);
    try {
        // objv[0] is the command's own name: with objc 3 the handler gets 2 words.
        Obj result = entry->handler(std::span<Tcl_Obj* const>(objv + 1, objc - 1));
        // A handler may return an empty Obj; Tcl needs a real object, so an empty one stands in.
        Tcl_SetObjResult(interp, result.get() ? result.get() : Tcl_NewObj());
        return TCL_OK;
    } catch (const std::exception& failure) {
        Tcl_SetObjResult(interp, Obj(failure.what()).get());
        return TCL_ERROR;
    }
}

// Only marks the entry: its memory belongs to `entries_`, and the mark stops the destructor from
// using a dead token.
void Commands::on_delete(ClientData data) {
    static_cast<Entry*>(data)->deleted = true;
}

}  // namespace zembrix::app::tcl
