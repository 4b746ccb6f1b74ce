// The per-user registry hive under the XDG configuration directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "pui/registry.h"
#include "pui/testing.h"

namespace {

using pui::registry::Access;
using pui::registry::Key;
using pui::registry::Root;
using pui::registry::ValueType;

// Checks the registry module against its JSON hive file, both through the Key interface and by
// placing files at hivePath directly. Most tests write through one key and read back through
// another, so that a value must pass through the shared hive and not just through one object.
// Others prepare a broken, empty, very large or non-regular file first and then check what open,
// create and read make of it. Tests that write the file themselves create its parent directory
// beforehand, since an output stream does not create directories.
class RegistryTest : public pui::testing::WidgetTest {};

// Returns the raw bytes of the hive, so that two snapshots can be compared exactly. A file that
// cannot be opened gives an empty string.
std::string fileText() {
    std::ifstream in(pui::registry::hivePath());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RegistryTest, HiveLivesUnderTheXdgConfigDirectory) {
    const std::string xdg = qEnvironmentVariable("XDG_CONFIG_HOME").toStdString();
    EXPECT_EQ(pui::registry::hivePath(), std::filesystem::path(xdg) / "corvane" / "registry.json");
    auto key = Key::create(Root::CurrentUser, "Software\\Corvane\\Test");
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->writeString("Name", "value"));
    // The file is looked for after a value has been written, so the test does not depend on create
    // alone putting it on disk.
    EXPECT_TRUE(std::filesystem::exists(pui::registry::hivePath()));
}

TEST_F(RegistryTest, MissingKeysAndValuesReadAsNothing) {
    // Opening never creates: a path that was not stored yields no key, while create below makes
    // one.
    EXPECT_FALSE(Key::open(Root::CurrentUser, "Software\\Nobody", Access::Read));
    auto key = Key::create(Root::CurrentUser, "Software\\Corvane\\Empty");
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->read("Missing"));
    EXPECT_FALSE(key->readString("Missing", 80));
    // A parent of a stored key exists too.
    EXPECT_TRUE(Key::open(Root::CurrentUser, "Software\\Corvane", Access::Read));
    EXPECT_TRUE(Key::open(Root::CurrentUser, "software\\CORVANE\\empty\\", Access::Read))
        << "paths compare without case; trailing separators do not matter";
}

TEST_F(RegistryTest, StringReadsHonourTheBufferSizeWithTheTerminator) {
    auto key = Key::create(Root::CurrentUser, "Software\\Corvane\\Strings");
    ASSERT_TRUE(key);
    struct Case {
        std::size_t length;
        std::size_t buffer;
        bool fits;
    } cases[] = {{0, 1, true}, {79, 80, true}, {80, 80, false}, {200, 80, false}, {3, 3, false}};
    // The buffer must hold the text and its terminator, so a string fits when length + 1 <=
    // buffer. 79 + 1 = 80 fits into 80, 80 + 1 = 81 does not, and even the empty string needs a
    // buffer of 1. A string that does not fit yields nothing; it is not cut short.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " chars into " << c.buffer);
        std::string text(c.length, 'a');
        ASSERT_TRUE(key->writeString("Text", text));
        // The value was written as "Text" and is read as "text" through a second, read-only key.
        // This also checks that value names compare without case and that a write is visible
        // outside the key that made it.
        auto read = Key::open(Root::CurrentUser, "Software\\Corvane\\Strings", Access::Read)
                        ->readString("text", c.buffer);
        EXPECT_EQ(read.has_value(), c.fits);
        if (read) {
            EXPECT_EQ(*read, text);
        }
    }
    ASSERT_TRUE(key->writeDword("Number", 5));
    EXPECT_FALSE(key->readString("Number", 80)) << "a number is not a string";
}

TEST_F(RegistryTest, FourByteValuesKeepTheirStoredType) {
    auto key = Key::create(Root::CurrentUser, "Software\\Corvane\\Numbers");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeDword("AsDword", 0xDEADBEEF));
    // The same four-byte write can be stored under another type. readDword accepts both types as
    // long as the data is four bytes long, and returns the stored type as the second half of the
    // pair.
    ASSERT_TRUE(key->writeDword("AsBinary", 1, ValueType::Binary));
    ASSERT_TRUE(key->write("Long", {ValueType::Binary, {1, 2, 3, 4, 5}}));
    auto dword = key->readDword("asdword");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->first, 0xDEADBEEFu);
    EXPECT_EQ(dword->second, ValueType::Dword);
    auto binary = key->readDword("AsBinary");
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->first, 1u);
    EXPECT_EQ(binary->second, ValueType::Binary);
    EXPECT_FALSE(key->readDword("Long")) << "five bytes are not a 4-byte value";
    // The untyped read still returns the value that readDword refused, with its bytes in order.
    auto raw = key->read("Long");
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->data, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWrites) {
    ASSERT_TRUE(Key::create(Root::CurrentUser, "Software\\Corvane\\Locked"));
    auto key = Key::open(Root::CurrentUser, "Software\\Corvane\\Locked", Access::Read);
    ASSERT_TRUE(key);
    EXPECT_FALSE(key->writeString("Name", "x"));
    // The refused write must also leave nothing behind, so the value is looked up after the
    // failure.
    EXPECT_FALSE(key->read("Name"));
}

TEST_F(RegistryTest, ClassesRootIsThePerUserClassesKey) {
    // The value is written through one root and read through the other. Both paths must lead to
    // the same stored key, .htm here and Software\Classes\.htm under the current user.
    auto cls = Key::create(Root::ClassesRoot, ".htm");
    ASSERT_TRUE(cls);
    ASSERT_TRUE(cls->writeString("", "htmlfile"));
    auto user = Key::open(Root::CurrentUser, "Software\\Classes\\.htm", Access::Read);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->readString("", 80), "htmlfile");
}

TEST_F(RegistryTest, AHiveThatDoesNotParseReadsEmptyAndIsNeverOverwritten) {
    std::filesystem::create_directories(pui::registry::hivePath().parent_path());
    {
        std::ofstream out(pui::registry::hivePath());
        out << "{ \"keys\": { broken";
    }
    // The snapshot is taken before the module touches the file, so any rewrite shows up in the
    // comparison below, even one that would produce valid JSON.
    const std::string before = fileText();
    EXPECT_FALSE(Key::open(Root::CurrentUser, "Software", Access::Read));
    // Creating a key would mean saving the hive, and that would replace text a user might still
    // repair. The call therefore reports failure.
    EXPECT_FALSE(Key::create(Root::CurrentUser, "Software\\Corvane"));
    EXPECT_EQ(fileText(), before);
}

// Something other than a regular file where the hive belongs (a FIFO nobody writes to, a
// directory) reads as an empty hive at once and is left as it is: no read waits for a writer,
// no write replaces it.
TEST_F(RegistryTest, AHiveThatIsNoRegularFileReadsEmptyAtOnceAndIsLeftAlone) {
    const std::filesystem::path path = pui::registry::hivePath();
    struct Case {
        const char *what;
        std::function<void()> make;
        std::filesystem::file_type type;
    };
    const Case cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         std::filesystem::file_type::fifo},
        {"directory", [&] { std::filesystem::create_directory(path); },
         std::filesystem::file_type::directory},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The earlier case leaves its FIFO behind, and the path must be free before the next
        // object can be made there. Removing the whole directory clears whatever type of entry it
        // is.
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        c.make();
        // Opening a FIFO for reading normally blocks until a writer appears. The calls run on
        // their own thread so that such a block becomes a timeout here and does not hang the whole
        // test program.
        auto calls = std::async(std::launch::async, [] {
            const bool opened = Key::open(Root::CurrentUser, "Software", Access::Read).has_value();
            const bool created = Key::create(Root::CurrentUser, "Software\\Corvane").has_value();
            return std::make_pair(opened, created);
        });
        if (calls.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // Release a reader stuck in open() so that the test ends with its failure.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // With O_NONBLOCK the open fails at once if no reader is waiting, so this thread
            // cannot get stuck too. If a reader is waiting, the open wakes it, and closing the
            // descriptor gives it an end of file.
            if (fd >= 0) {
                ::close(fd);
            }
            // The worker must be finished before the next round removes the directory it is using.
            calls.wait();
            ADD_FAILURE() << "reading the hive waited for a writer";
            continue;
        }
        EXPECT_EQ(calls.get(), std::make_pair(false, false));
        // symlink_status looks at the entry itself and does not follow links, so a link put in
        // place of the original would be noticed as well.
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), c.type) << "replaced";
    }
}

// A large hive is parsed once for many reads; a write through the module, or a change by
// another process, is seen by the next read.
TEST_F(RegistryTest, ALargeHiveIsParsedOnceForManyReads) {
    nlohmann::json keys = nlohmann::json::object();
    // The texts alone come to 15000 * 120 = 1.8 million bytes; key names and JSON punctuation
    // carry the file past the size asserted below.
    for (int i = 0; i < 15000; ++i) {
        keys["HKEY_CURRENT_USER\\Software\\Filler\\Key" + std::to_string(i)] = {
            {"Text", {{"type", "string"}, {"data", std::string(120, 'x')}}}};
    }
    keys["HKEY_CURRENT_USER\\Software\\Corvane"] = {
        {"Colour", {{"type", "string"}, {"data", "blue"}}}};
    std::filesystem::create_directories(pui::registry::hivePath().parent_path());
    {
        std::ofstream out(pui::registry::hivePath());
        out << nlohmann::json{{"keys", keys}}.dump();
    }
    ASSERT_GT(std::filesystem::file_size(pui::registry::hivePath()), 2'000'000u);

    // The parse counter keeps running across calls, so the test works with differences from this
    // starting value.
    const std::uint64_t before = pui::registry::hiveParseCount();
    auto key = Key::open(Root::CurrentUser, "Software\\Corvane", Access::ReadWrite);
    ASSERT_TRUE(key);
    // Twelve rounds make 24 lookups. Missing names are included because a failed lookup must be
    // answered from the parsed hive too, without going back to the file.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(key->readString("Colour", 80), "blue");
        EXPECT_FALSE(key->read("Missing" + std::to_string(i)));
    }
    EXPECT_EQ(pui::registry::hiveParseCount() - before, 1u);

    ASSERT_TRUE(key->writeString("Colour", "silver"));
    // The first read after the write must see the new value, and the second must not parse again.
    // That leaves the total at two: one for the open and the reads before, one for the write and
    // the reads after.
    EXPECT_EQ(key->readString("Colour", 80), "silver");
    EXPECT_EQ(key->readString("Colour", 80), "silver");
    EXPECT_EQ(pui::registry::hiveParseCount() - before, 2u) << "one parse after the write";

    // Another process replaces the file the way this module does (a new file renamed over it).
    const std::filesystem::path other = pui::registry::hivePath().string() + ".other";
    {
        std::ofstream out(other);
        out << R"({"keys": {"HKEY_CURRENT_USER\\Software\\Corvane": {
                  "Colour": {"type": "string", "data": "olive"}}}})";
    }
    // A rename within one directory replaces the file in a single step, so a reader finds either
    // the old content or the new one.
    std::filesystem::rename(other, pui::registry::hivePath());
    // The key was opened before the file was replaced and still finds the new value, so an open
    // key must not hold on to old content.
    EXPECT_EQ(key->readString("Colour", 80), "olive");
    EXPECT_EQ(pui::registry::hiveParseCount() - before, 3u);
}

// A file far larger than any hive (a sparse file of terabytes, gigabytes, or just past the
// 8 MiB bound) is not read: it reads as an empty hive at once, is never replaced, and one
// warning names it, however often it is read. A hive of just under the bound is read.
TEST_F(RegistryTest, AFileLargerThanAHiveIsNotReadAndIsReportedOnce) {
    const std::filesystem::path path = pui::registry::hivePath();
    static QStringList warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &m) {
            if (type == QtWarningMsg) {
                warnings << m;
            }
        });
    struct Case {
        const char *what;
        std::uintmax_t size;
    };
    const Case cases[] = {
        {"2 TiB", std::uintmax_t{2} << 40},
        {"3 GiB", std::uintmax_t{3} << 30},
        {"8 MiB and one byte", (std::uintmax_t{8} << 20) + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path());
        {
            std::ofstream out(path);
            out << R"({"keys": {"HKEY_CURRENT_USER\\Software\\Corvane": {}}})";
        }
        std::filesystem::resize_file(path, c.size);  // sparse: the rest reads as zero bytes
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(Key::open(Root::CurrentUser, "Software\\Corvane", Access::Read));
            EXPECT_FALSE(Key::create(Root::CurrentUser, "Software\\Other"));
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(std::filesystem::file_size(path), c.size) << "replaced";
        EXPECT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
        const QString first = warnings.value(0);
        EXPECT_TRUE(first.contains(QString::fromStdString(path.string()))) << first.toStdString();
        EXPECT_TRUE(first.contains(QStringLiteral("larger than 8 MiB"))) << first.toStdString();
    }
    qInstallMessageHandler(previous);

    // Just under the bound (a hive padded with spaces): read as usual.
    {
        std::ofstream out(path, std::ios::trunc);
        const std::string hive = R"({"keys": {"HKEY_CURRENT_USER\\Software\\Corvane": {"Colour": )"
                                 R"({"type": "string", "data": "teal"}}}})";
        out << hive << std::string((std::size_t{8} << 20) - hive.size(), ' ');
    }
    ASSERT_EQ(std::filesystem::file_size(path), std::uintmax_t{8} << 20);
    auto key = Key::open(Root::CurrentUser, "Software\\Corvane", Access::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("Colour", 80), "teal");
}

// What a crash during a write can leave: the file exists with no bytes. It reads as an empty
// hive and the next write fills it again.
TEST_F(RegistryTest, AnEmptyHiveFileReadsEmptyAndIsWrittenAgain) {
    std::filesystem::create_directories(pui::registry::hivePath().parent_path());
    { std::ofstream out(pui::registry::hivePath()); }
    ASSERT_EQ(std::filesystem::file_size(pui::registry::hivePath()), 0u);
    EXPECT_FALSE(Key::open(Root::CurrentUser, "Software", Access::Read));
    auto key = Key::create(Root::CurrentUser, "Software\\Corvane");
    // Unlike the hive with broken text, a file with no bytes has nothing to lose, so create
    // succeeds here.
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->writeDword("Columns", 7));
    auto again = Key::open(Root::CurrentUser, "Software\\Corvane", Access::Read);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->readDword("Columns"), std::make_pair(7u, pui::registry::ValueType::Dword));
}

TEST_F(RegistryTest, HandWrittenValuesAreRead) {
    std::filesystem::create_directories(pui::registry::hivePath().parent_path());
    {
        std::ofstream out(pui::registry::hivePath());
        // Each key is stored under its full path and maps value names to a type and data. Binary
        // data is written as hex digits, two per byte, so "abc" with three digits cannot be
        // decoded. "Wrong" claims a number but holds text. A bad value reads as missing without
        // spoiling its neighbours.
        out << R"({"keys": {"HKEY_CURRENT_USER\\Software\\Example": {
                  "Colour": {"type": "string", "data": "0,128,0"},
                  "Flag": {"type": "dword", "data": 1},
                  "Odd": {"type": "binary", "data": "abc"},
                  "Wrong": {"type": "dword", "data": "one"}}}})";
    }
    auto key = Key::open(Root::CurrentUser, "Software\\Example", Access::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->readString("Colour", 80), "0,128,0");
    EXPECT_EQ(key->readDword("Flag")->first, 1u);
    EXPECT_FALSE(key->read("Odd")) << "odd number of hex digits";
    EXPECT_FALSE(key->read("Wrong"));
}

// Threads writing at once (a worker saving a setting while the UI thread does) take turns:
// every value arrives, the file stays valid and no temporary file is left behind.
TEST_F(RegistryTest, WritesFromSeveralThreadsAtOnceAreAllKept) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 15;
    // The shared key is made before the threads start, because they open it and opening does not
    // create.
    ASSERT_TRUE(Key::create(Root::CurrentUser, "Software\\Corvane\\Shared"));
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes to a key of its own and to one used by all, so both kinds of overlap
        // occur: 4 threads * 15 rounds * 2 writes = 120 values. The thread number is captured by
        // value because the loop variable changes while threads run.
        writers.emplace_back([t] {
            auto own = Key::create(Root::CurrentUser, "Software\\Corvane\\T" + std::to_string(t));
            auto shared =
                Key::open(Root::CurrentUser, "Software\\Corvane\\Shared", Access::ReadWrite);
            for (int i = 0; i < kWrites; ++i) {
                // A name such as "2.7" belongs to one thread and one round, so no write replaces
                // another and each lost value can be counted.
                const std::string name = std::to_string(t) + "." + std::to_string(i);
                EXPECT_TRUE(shared && shared->writeDword(name, static_cast<std::uint32_t>(i)));
                EXPECT_TRUE(own && own->writeString(name, name));
            }
        });
    }
    for (std::thread &w : writers) {
        w.join();
    }
    auto shared = Key::open(Root::CurrentUser, "Software\\Corvane\\Shared", Access::Read);
    ASSERT_TRUE(shared) << "the hive must still parse";
    int missing = 0;
    for (int t = 0; t < kThreads; ++t) {
        auto own =
            Key::open(Root::CurrentUser, "Software\\Corvane\\T" + std::to_string(t), Access::Read);
        ASSERT_TRUE(own);
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = std::to_string(t) + "." + std::to_string(i);
            auto dword = shared->readDword(name);
            // A value counts as missing if it is absent or wrong. In the next line an absent
            // string compares unequal to the name, so it is counted too.
            missing += !dword || dword->first != static_cast<std::uint32_t>(i);
            missing += own->readString(name, 80) != name;
        }
    }
    EXPECT_EQ(missing, 0);
    std::vector<std::string> leftovers;
    for (const auto &entry :
         std::filesystem::directory_iterator(pui::registry::hivePath().parent_path())) {
        if (entry.path() != pui::registry::hivePath()) {
            leftovers.push_back(entry.path().filename().string());
        }
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(leftovers.empty()) << leftovers.front();
}

}  // namespace
