#pragma once

// A small binding over Tcl's C API. Every command is run as a list of Tcl_Obj
// words (Tcl_EvalObjv), so a path or a name is always one word of data and is
// never parsed as script. Only fixed script text with no data in it goes
// through `eval_static`.

#include <tcl.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zembrix::app::tcl {

// An owned reference to a Tcl_Obj.
class Obj {
  public:
    Obj() = default;
    // Takes a reference of its own to `obj` (which may be null).
    explicit Obj(Tcl_Obj* obj);
    Obj(std::string_view text);
    Obj(const char* text) : Obj(std::string_view(text)) {}
    Obj(const std::string& text) : Obj(std::string_view(text)) {}
    Obj(int value);
    Obj(long long value);
    Obj(double value);
    Obj(const Obj& other) : Obj(other.obj_) {}
    Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    Obj& operator=(Obj other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~Obj();

    Tcl_Obj* get() const { return obj_; }
    std::string str() const;

  private:
    Tcl_Obj* obj_ = nullptr;
};

// A Tcl list whose elements are the given words.
Obj list(std::initializer_list<Obj> elements);
Obj list(const std::vector<std::string>& elements);

class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Runs one command given as separate words; returns its result or throws Error
// with the interpreter's message.
Obj call(Tcl_Interp* interp, std::initializer_list<Obj> words);
Obj call(Tcl_Interp* interp, const std::vector<Obj>& words);
// The same, reporting failure as false instead of throwing.
bool try_call(Tcl_Interp* interp, std::initializer_list<Obj> words);

// Runs fixed script text that carries no data (style tables, helper procs).
void eval_static(Tcl_Interp* interp, const char* script);

// The elements of a list object as texts; throws Error when it is not a list.
std::vector<std::string> elements(Tcl_Interp* interp, const Obj& list_obj);
// Tcl's own list splitter on a text; nothing when the text is not a valid list.
std::optional<std::vector<std::string>> split_list(std::string_view text);

// Global (or namespace-qualified) variables, read and written as data.
std::string get_var(Tcl_Interp* interp, const char* name);
void set_var(Tcl_Interp* interp, const char* name, const Obj& value);

// Conversions between the platform's byte strings (paths, library log lines)
// and the interpreter's text, through the system encoding as Tcl's own file
// commands do.
std::string to_native(std::string_view utf);
std::string from_native(std::string_view native);

// Object commands bound to C++ callables; removed again on destruction
// (unless the interpreter went first).
class Commands {
  public:
    using Handler = std::function<Obj(std::span<Tcl_Obj* const> args)>;

    explicit Commands(Tcl_Interp* interp) : interp_(interp) {}
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;
    ~Commands();

    // `name` is a fixed command name; `handler` receives the words after it.
    // An exception from the handler becomes a Tcl error.
    void add(const std::string& name, Handler handler);

  private:
    struct Entry {
        Handler handler;
        Tcl_Command token;
        bool deleted = false;
    };
    static int dispatch(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
    static void on_delete(ClientData data);

    Tcl_Interp* interp_;
    std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace zembrix::app::tcl
