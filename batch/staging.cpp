#include "batch/staging.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/printable.hpp"

namespace zembrix::batch {

namespace {

namespace fs = std::filesystem;

// Longer subfolder names are cut in the staging names, which stay within any
// file-name limit.
constexpr std::size_t kNameKept = 200;

constexpr std::string_view kPartial = ".partial";
constexpr std::string_view kReplaced = ".replaced";

// "." + the subfolder's name (cut) + ".": what its staging names begin with.
std::string staging_prefix(const fs::path& subfolder) {
    std::string prefix(1, '.');
    prefix.append(subfolder.filename().string(), 0, kNameKept);
    prefix += '.';
    return prefix;
}

fs::path staging_name(const fs::path& subfolder, std::string_view suffix) {
    return subfolder.parent_path() /
           (staging_prefix(subfolder) + std::to_string(::getpid()) + std::string(suffix));
}

// The process id in a staging name's tail "{pid}{suffix}".
std::optional<pid_t> owner_of(std::string_view tail, std::string_view suffix) {
    if (!tail.ends_with(suffix)) return std::nullopt;
    tail.remove_suffix(suffix.size());
    if (tail.empty()) return std::nullopt;
    long long pid = 0;
    for (char c : tail) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
        if (pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    }
    if (pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// This process runs one input at a time, so its own names met before the
// input's staging folder is made are leftovers too.
bool still_running(pid_t pid) {
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// The staging folder of the input in progress, for a process that must end
// at once; once abandoned, none is made or put in place.
struct InProgress {
    std::mutex mutex;
    fs::path staging;
    bool abandoned = false;
};

InProgress& in_progress() {
    static InProgress* registry = new InProgress;  // never destroyed: used up to _exit
    return *registry;
}

[[noreturn]] void abandoned(const fs::path& path) {
    throw fs::filesystem_error("the program is ending", path,
                               std::make_error_code(std::errc::operation_canceled));
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

bool recover_subfolder(const fs::path& subfolder) {
    const fs::path parent =
        subfolder.parent_path().empty() ? fs::path(".") : subfolder.parent_path();
    const std::string prefix = staging_prefix(subfolder);
    // A cut name may be another subfolder's: its earlier results are left alone.
    const bool whole_name = subfolder.filename().string().size() <= kNameKept;
    std::vector<fs::path> partial, replaced;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix)) continue;
        const std::string_view tail = std::string_view(name).substr(prefix.size());
        if (const std::optional<pid_t> pid = owner_of(tail, kPartial)) {
            if (!still_running(*pid)) partial.push_back(it->path());
        } else if (const std::optional<pid_t> owner = owner_of(tail, kReplaced)) {
            if (whole_name && !still_running(*owner)) replaced.push_back(it->path());
        }
    }
    bool restored = false;
    for (const fs::path& folder : replaced) {
        std::error_code status;
        if (!restored && !fs::exists(fs::symlink_status(subfolder, status))) {
            std::error_code moved;
            fs::rename(folder, subfolder, moved);
            if (!moved) {
                restored = true;
                continue;
            }
        }
        fs::remove_all(folder, status);
    }
    for (const fs::path& folder : partial) fs::remove_all(folder, ec);
    return restored;
}

void abandon_staging_in_progress() {
    InProgress& registry = in_progress();
    registry.mutex.lock();  // held on: the process is about to end
    registry.abandoned = true;
    std::error_code ec;
    if (!registry.staging.empty()) fs::remove_all(registry.staging, ec);
    registry.staging.clear();
}

StagedSubfolder::StagedSubfolder(fs::path subfolder)
    : subfolder_(std::move(subfolder)), staging_(staging_name(subfolder_, kPartial)) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
    InProgress& registry = in_progress();
    std::lock_guard lock(registry.mutex);
    if (registry.abandoned) abandoned(staging_);
    fs::create_directory(staging_);
    registry.staging = staging_;
}

StagedSubfolder::~StagedSubfolder() {
    if (!done_) discard();
}

void StagedSubfolder::commit() {
    const fs::path aside = staging_name(subfolder_, kReplaced);
    std::error_code ec;
    bool replaced = false;
    {
        InProgress& registry = in_progress();
        std::lock_guard lock(registry.mutex);
        if (registry.abandoned) abandoned(staging_);
        if (fs::exists(fs::symlink_status(subfolder_, ec))) {
            fs::remove_all(aside, ec);
            fs::rename(subfolder_, aside);
            replaced = true;
        }
        try {
            fs::rename(staging_, subfolder_);
        } catch (...) {
            if (replaced) fs::rename(aside, subfolder_, ec);
            throw;
        }
        registry.staging.clear();
        done_ = true;
    }
    // Left behind when it cannot be removed, it is cleaned when the subfolder is next built.
    if (replaced) fs::remove_all(aside, ec);
}

void StagedSubfolder::discard() {
    done_ = true;
    {
        InProgress& registry = in_progress();
        std::lock_guard lock(registry.mutex);
        if (registry.staging == staging_) registry.staging.clear();
    }
    std::error_code ec;
    fs::remove_all(staging_, ec);
}

void StagedNamesLog::rename(const fs::path& staging, const fs::path& subfolder) {
    from_ = staging.string();
    to_ = subfolder.string();
}

void StagedNamesLog::log(const std::string& message) {
    if (from_.empty()) return log_.log(message);
    log_.log(with_subfolder_names(message, from_, to_));
}

std::string with_subfolder_names(std::string text, const fs::path& staging,
                                 const fs::path& subfolder) {
    replace_all(text, staging.string(), subfolder.string());
    replace_all(text, printable(staging.string()), printable(subfolder.string()));
    return text;
}

}  // namespace zembrix::batch
