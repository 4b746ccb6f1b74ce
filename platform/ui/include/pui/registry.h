// The per-user registry hive: keys with named, typed values, kept in one JSON file under the
// XDG configuration directory ($XDG_CONFIG_HOME, default ~/.config):
//   <config>/corvane/registry.json
// Key paths and value names compare without regard to ASCII case. The classes root is the
// per-user part of it, "Software\Classes" under the current user. The empty value name is the
// key's default value.
//
// The file is parsed once and kept; a call parses it again only when the file has changed since
// (another inode, size or modification time: a write by another process, a hand edit) or after
// a write through this module. Writes replace it atomically (through a file of a unique name
// beside it, flushed to disk before the rename) and, within the process, one after the other,
// so no change is lost. Only a regular file is read (opened without blocking, so a FIFO or a
// device in its place never holds a caller up). A file that cannot be read or parsed, is no
// regular file, or is larger than 8 MiB (a hive holds kilobytes; a larger file is not read into
// memory, and a Qt warning names it once), reads as an empty hive and is never overwritten, so
// a hand edit gone wrong loses nothing; a file of zero bytes (what a crash during a write can
// leave) reads as an empty hive that is written again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pui::registry {

enum class Root { CurrentUser, ClassesRoot };
enum class Access { Read, ReadWrite };
enum class ValueType : std::uint32_t { String = 1, Binary = 3, Dword = 4 };

struct Value {
    ValueType type = ValueType::String;
    std::vector<std::uint8_t> data;  // String: UTF-8 text without terminator; Dword: 4 bytes LE
};

std::filesystem::path hivePath();

// How many times this process has parsed the hive file (for tests and diagnostics).
std::uint64_t hiveParseCount();

class Key {
public:
    // Opens an existing key (one that holds values or has subkeys); nullopt when there is none.
    static std::optional<Key> open(Root root, std::string_view path, Access access);
    // Opens the key, creating it (and its parents) when missing; nullopt when the hive cannot
    // be written.
    static std::optional<Key> create(Root root, std::string_view path);

    const std::string &path() const { return m_path; }

    std::optional<Value> read(std::string_view name) const;
    // A string value read into a buffer of bufferBytes: nullopt when the value is missing, not
    // a string, or does not fit with its terminating zero.
    std::optional<std::string> readString(std::string_view name, std::size_t bufferBytes) const;
    // A 4-byte value (of any type holding exactly 4 bytes), with its type.
    std::optional<std::pair<std::uint32_t, ValueType>> readDword(std::string_view name) const;

    // Writes need ReadWrite access; false on failure.
    bool write(std::string_view name, const Value &value);
    bool writeString(std::string_view name, std::string_view text);
    bool writeDword(std::string_view name, std::uint32_t value, ValueType type = ValueType::Dword);

private:
    Key(std::string path, Access access) : m_path(std::move(path)), m_access(access) {}
    std::string m_path;  // full path, e.g. "HKEY_CURRENT_USER\Software\Example"
    Access m_access;
};

}  // namespace pui::registry
