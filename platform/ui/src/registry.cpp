#include "pui/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace pui::registry {
namespace {

using nlohmann::json;

constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";
constexpr std::string_view kUserClasses = "HKEY_CURRENT_USER\\Software\\Classes";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string fullPath(Root root, std::string_view path) {
    while (!path.empty() && path.front() == '\\') {
        path.remove_prefix(1);
    }
    while (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    std::string out(root == Root::ClassesRoot ? kUserClasses : kCurrentUser);
    if (!path.empty()) {
        out += '\\';
        out += path;
    }
    return out;
}

// The parsed hive; `valid` is false when the file exists but cannot be read or parsed, or is
// no regular file: such a hive reads as empty and is never replaced.
struct Hive {
    json doc = json::object();
    bool valid = true;
    // Built once per parse, so that a look-up does not walk every key: the stored name of each
    // key by its lower-case path (the first in the file's order when two differ only in case),
    // and the lower-case path of every key and of each of its parents.
    std::unordered_map<std::string, std::string> keyNames;
    std::unordered_set<std::string> paths;
};

void buildIndex(Hive &hive) {
    if (!hive.doc.contains("keys")) {
        return;
    }
    const json &keys = hive.doc["keys"];
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        const std::string path = lower(it.key());
        hive.keyNames.emplace(path, it.key());
        for (std::size_t cut = path.find('\\'); cut != std::string::npos;
             cut = path.find('\\', cut + 1)) {
            hive.paths.insert(path.substr(0, cut));
        }
        hive.paths.insert(path);
    }
}

// What identifies one state of the hive file: a write through this module replaces the file
// (new inode), a hand edit changes its size or modification time.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const FileIdentity &o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
               changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileIdentity identityOf(const struct stat &st) {
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// The hive as last parsed, with the path and file state it came from. Every read asks the file
// system whether the file is still the one parsed (one stat) and parses again only when not.
struct HiveCache {
    std::mutex mutex;
    std::filesystem::path path;
    std::optional<FileIdentity> identity;  // none: nothing cached
    std::shared_ptr<const Hive> hive;
    std::atomic<std::uint64_t> parses{0};
};

HiveCache &cache() {
    static HiveCache c;
    return c;
}

// The most a hive file may hold. The hive keeps a few settings (kilobytes); the bound is far
// above any hive this module writes and keeps a file that is not one (a disk image, a sparse
// file of terabytes put there by mistake) from being read into memory: it is unreadable, like
// a file that does not parse.
constexpr std::size_t kMaxHiveBytes = std::size_t{8} << 20;

void reportTooLarge(const std::filesystem::path &path) {
    qWarning(
        "The settings file %s is larger than %d MiB; it is not read, and settings are "
        "not saved to it until it is removed or made smaller.",
        path.c_str(), static_cast<int>(kMaxHiveBytes >> 20));
}

// Reads the hive file. Only a regular file is read: the file is opened without blocking (a FIFO
// would otherwise wait for a writer forever) and checked with fstat before a byte is read.
// A missing file is an empty hive that may be written; anything that exists but cannot be read,
// is no regular file or does not parse is an empty hive that is never replaced.
std::shared_ptr<const Hive> parseFile(const std::filesystem::path &path,
                                      std::optional<FileIdentity> &identity) {
    identity.reset();
    auto hive = std::make_shared<Hive>();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        hive->valid = errno == ENOENT || errno == ENOTDIR;
        return hive;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        hive->valid = false;
        return hive;
    }
    // Larger than the bound now, or grown past it while being read (the file is read to its
    // end, at most one byte past the bound): reported once for this state of the file, which
    // stays cached, and never replaced.
    auto tooLarge = [&] {
        ::close(fd);
        reportTooLarge(path);
        identity = identityOf(st);
        hive->valid = false;
        return hive;
    };
    if (static_cast<std::uint64_t>(st.st_size) > kMaxHiveBytes) {
        return tooLarge();
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    bool readOk = true;
    for (;;) {
        if (text.size() > kMaxHiveBytes) {
            return tooLarge();
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            readOk = false;
            break;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!readOk) {
        hive->valid = false;
        return hive;
    }
    identity = identityOf(st);
    // A file of no bytes is what a crash between creating and filling a file leaves: nothing
    // anybody wrote by hand, so it reads as an empty hive that may be written again.
    if (text.empty()) {
        return hive;
    }
    ++cache().parses;
    try {
        hive->doc = json::parse(text);
        if (!hive->doc.is_object() ||
            (hive->doc.contains("keys") && !hive->doc["keys"].is_object())) {
            *hive = Hive{json::object(), false, {}, {}};
        }
    } catch (const json::exception &) {
        *hive = Hive{json::object(), false, {}, {}};
    }
    buildIndex(*hive);
    return hive;
}

std::shared_ptr<const Hive> load() {
    const std::filesystem::path path = hivePath();
    HiveCache &c = cache();
    std::lock_guard lock(c.mutex);
    struct stat st {};
    if (c.hive && c.identity && c.path == path && ::stat(path.c_str(), &st) == 0 &&
        identityOf(st) == *c.identity) {
        return c.hive;
    }
    std::optional<FileIdentity> identity;
    std::shared_ptr<const Hive> hive = parseFile(path, identity);
    c.path = path;
    c.identity = identity;
    c.hive = hive;
    return hive;
}

// After a write through this module the next read parses the new file.
void forgetCachedHive() {
    HiveCache &c = cache();
    std::lock_guard lock(c.mutex);
    c.identity.reset();
    c.hive.reset();
}

// Writers of this process take turns: each one reads, changes and replaces the whole file, so
// two at once would lose one change.
std::mutex &writeMutex() {
    static std::mutex mutex;
    return mutex;
}

bool writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the hive by doc: written to a file of a unique name beside it, then renamed over it,
// so a reader (or another process) sees the old or the new file, never a mix.
bool save(const json &doc) {
    std::error_code ec;
    std::filesystem::path path = hivePath();
    std::filesystem::create_directories(path.parent_path(), ec);
    std::string temp = path.string() + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        return false;
    }
    // The data reaches the disk before the rename makes it the hive; otherwise a crash soon after
    // may leave the new name on a file whose contents were never written.
    const bool written = writeAll(fd, doc.dump(2) + '\n') && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    forgetCachedHive();
    // And the rename itself, recorded in the directory.
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<Value> decode(const json &entry) {
    if (!entry.is_object() || !entry.contains("type") || !entry.contains("data")) {
        return std::nullopt;
    }
    const json &type = entry["type"];
    const json &data = entry["data"];
    Value value;
    if (type == "string" && data.is_string()) {
        value.type = ValueType::String;
        const std::string &text = data.get_ref<const std::string &>();
        value.data.assign(text.begin(), text.end());
        return value;
    }
    if (type == "dword" && data.is_number_unsigned() && data.get<std::uint64_t>() <= 0xFFFFFFFFu) {
        value.type = ValueType::Dword;
        auto v = data.get<std::uint32_t>();
        value.data = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                      static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
        return value;
    }
    if (type == "binary" && data.is_string()) {
        value.type = ValueType::Binary;
        const std::string &hex = data.get_ref<const std::string &>();
        if (hex.size() % 2 != 0) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            char *end = nullptr;
            std::string pair = hex.substr(i, 2);
            long byte = std::strtol(pair.c_str(), &end, 16);
            if (end != pair.c_str() + 2) {
                return std::nullopt;
            }
            value.data.push_back(static_cast<std::uint8_t>(byte));
        }
        return value;
    }
    return std::nullopt;
}

json encode(const Value &value) {
    switch (value.type) {
        case ValueType::String:
            return {{"type", "string"},
                    {"data", std::string(value.data.begin(), value.data.end())}};
        case ValueType::Dword:
            if (value.data.size() == 4) {
                std::uint32_t v = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                  (static_cast<std::uint32_t>(value.data[3]) << 24);
                return {{"type", "dword"}, {"data", v}};
            }
            break;
        case ValueType::Binary:
            break;
    }
    std::ostringstream hex;
    static const char digits[] = "0123456789abcdef";
    for (std::uint8_t byte : value.data) {
        hex << digits[byte >> 4] << digits[byte & 15];
    }
    return {{"type", "binary"}, {"data", hex.str()}};
}

}  // namespace

std::uint64_t hiveParseCount() {
    return cache().parses.load();
}

std::filesystem::path hivePath() {
    std::filesystem::path base;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char *home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
    }
    return base / "corvane" / "registry.json";
}

std::optional<Key> Key::open(Root root, std::string_view path, Access access) {
    std::string full = fullPath(root, path);
    const std::shared_ptr<const Hive> hive = load();
    if (hive->paths.count(lower(full)) == 0) {
        return std::nullopt;
    }
    return Key(full, access);
}

std::optional<Key> Key::create(Root root, std::string_view path) {
    std::string full = fullPath(root, path);
    std::lock_guard lock(writeMutex());
    const std::shared_ptr<const Hive> hive = load();
    if (!hive->valid) {
        return std::nullopt;
    }
    if (hive->paths.count(lower(full)) == 0) {
        json doc = hive->doc;
        json &keys = doc["keys"];
        if (!keys.is_object()) {
            keys = json::object();
        }
        keys[full] = json::object();
        if (!save(doc)) {
            return std::nullopt;
        }
    }
    return Key(full, Access::ReadWrite);
}

std::optional<Value> Key::read(std::string_view name) const {
    const std::shared_ptr<const Hive> hive = load();
    const auto found = hive->keyNames.find(lower(m_path));
    if (found == hive->keyNames.end()) {
        return std::nullopt;
    }
    const json &keys = hive->doc["keys"];
    const std::string *keyName = &found->second;
    if (!keys[*keyName].is_object()) {
        return std::nullopt;
    }
    const json &values = keys[*keyName];
    std::string wanted = lower(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (lower(it.key()) == wanted) {
            return decode(it.value());
        }
    }
    return std::nullopt;
}

std::optional<std::string> Key::readString(std::string_view name, std::size_t bufferBytes) const {
    std::optional<Value> value = read(name);
    if (!value || value->type != ValueType::String || value->data.size() + 1 > bufferBytes) {
        return std::nullopt;
    }
    return std::string(value->data.begin(), value->data.end());
}

std::optional<std::pair<std::uint32_t, ValueType>> Key::readDword(std::string_view name) const {
    std::optional<Value> value = read(name);
    if (!value || value->type == ValueType::String || value->data.size() != 4) {
        return std::nullopt;
    }
    std::uint32_t v = value->data[0] | (value->data[1] << 8) | (value->data[2] << 16) |
                      (static_cast<std::uint32_t>(value->data[3]) << 24);
    return std::make_pair(v, value->type);
}

bool Key::write(std::string_view name, const Value &value) {
    if (m_access != Access::ReadWrite) {
        return false;
    }
    std::lock_guard lock(writeMutex());
    const std::shared_ptr<const Hive> hive = load();
    if (!hive->valid) {
        return false;
    }
    const auto found = hive->keyNames.find(lower(m_path));
    json doc = hive->doc;
    json &keys = doc["keys"];
    if (!keys.is_object()) {
        keys = json::object();
    }
    json &values = keys[found != hive->keyNames.end() ? found->second : m_path];
    if (!values.is_object()) {
        values = json::object();
    }
    std::string wanted = lower(name);
    std::string stored(name);
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (lower(it.key()) == wanted) {
            stored = it.key();
            break;
        }
    }
    values[stored] = encode(value);
    return save(doc);
}

bool Key::writeString(std::string_view name, std::string_view text) {
    return write(name, Value{ValueType::String, {text.begin(), text.end()}});
}

bool Key::writeDword(std::string_view name, std::uint32_t value, ValueType type) {
    return write(
        name,
        Value{type,
              {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}});
}

}  // namespace pui::registry
