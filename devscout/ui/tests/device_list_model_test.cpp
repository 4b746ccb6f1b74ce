// The list model's sorted insertion against a full re-sort after every record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "device_records.h"
#include "devscout/core/device_logic.h"
#include "devscout/ui/device_list_model.h"

namespace devscout {
namespace {

// The list as a full re-sort after every record leaves it: rows and the selected device.
struct ReferenceList {
    // Borrowed pointers into the caller's pool, which must not grow or move while this list is in
    // use.
    std::vector<const DdDeviceRecord *> rows;
    // Held as a device and not as a row number, so sorting does not change which device is
    // selected.
    const DdDeviceRecord *selected = nullptr;
    bool reselected = false;
    // Devices are told apart by MAC address alone: a second record with a known address is
    // dropped, even if its other fields differ, and leaves the selection alone.
    void add(const DdDeviceRecord *r, const Mac &reselectMac, std::uint32_t parameter) {
        for (const auto *row : rows) {
            if (std::memcmp(row->macAddress, r->macAddress, 6) == 0) {
                return;
            }
        }
        rows.push_back(r);
        if (macOf(*r) == reselectMac) {
            selected = r;
            reselected = true;
        }
        // Runs before the sort, so rows[0] is the first row as it was before this arrival. If the
        // list holds A and B arrives to sort ahead of it, A is selected; the next new device then
        // selects B. Once the wanted device has arrived, the selection stays with it.
        if (!reselected) {
            selected = rows[0];
        }
        // std::sort does not keep equal elements in order, so comparing row by row with the model
        // relies on compareDevices separating any two different devices.
        std::sort(rows.begin(), rows.end(), [&](const auto *a, const auto *b) {
            return compareDevices(a, b, parameter) < 0;
        });
    }
};

TEST(DeviceListModel, SortedInsertionMatchesFullResortForRandomArrivals) {
    // The fixed seed repeats the same rounds on each run of a build, so the round number in a
    // failure message is enough to find the case again.
    std::mt19937 random(20261218);
    for (int round = 0; round < 300; ++round) {
        std::vector<DdDeviceRecord> pool;
        // From 1 to 25 records; at least one, because the pool's size is used as a divisor below.
        const int n = 1 + static_cast<int>(random() % 25);
        for (int i = 0; i < n; ++i) {
            // Few distinct values, so ties, duplicates and unconfigured devices are common.
            const char *names[] = {"a", "b", "B", ""};
            auto r =
                device(static_cast<int>(random() % 30),
                       random() % 5 == 0 ? 0 : ip(10, 0, 0, int(random() % 6)), names[random() % 4],
                       names[random() % 4], static_cast<std::uint16_t>(random() % 4 == 0 ? 1 : 0));
            pool.push_back(r);
        }
        const int column = static_cast<int>(random() % 4);
        const bool ascending = random() % 2 == 0;
        // Stays zero in about a third of the rounds and then matches no device, which exercises
        // the selection that follows the first row.
        Mac reselect{};
        if (random() % 3 != 0) {
            reselect = macOf(pool[random() % pool.size()]);
        }
        SCOPED_TRACE(testing::Message() << "round " << round);

        DeviceListModel model;
        model.sortBy(column, ascending);
        ReferenceList reference;
        bool reselected = false;
        const DdDeviceRecord *selected = nullptr;
        for (const auto &r : pool) {
            reference.add(&r, reselect, sortParameter(column, ascending));
            // The model gets its own copy of the record, while the reference points into the pool.
            // reselected is carried from one call to the next and updated by the model.
            auto merge =
                model.mergeDevice(std::make_unique<DdDeviceRecord>(r), reselect, reselected);
            // A negative row means that the selection stays where it was, as after a duplicate.
            if (merge.selectRow >= 0) {
                selected = model.record(merge.selectRow);
            }
            ASSERT_EQ(model.deviceCount(), static_cast<int>(reference.rows.size()));
            // Compared after every arrival and not just at the end, so a wrong insertion is caught
            // at the record that caused it.
            for (int i = 0; i < model.deviceCount(); ++i) {
                ASSERT_EQ(macOf(*model.record(i)), macOf(*reference.rows[std::size_t(i)])) << i;
            }
            ASSERT_NE(selected, nullptr);
            ASSERT_EQ(macOf(*selected), macOf(*reference.selected));
            EXPECT_EQ(reselected, reference.reselected);
        }
    }
}

TEST(DeviceListModel, ResortKeepsEveryDeviceAndPlaceholderIsTheOnlyRow) {
    DeviceListModel model;
    model.setPlaceholderTexts(QStringLiteral("Searching..."), QStringLiteral("No devices found"));
    model.showPlaceholder(DeviceListModel::Placeholder::Searching);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.record(0), nullptr);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(),
              QStringLiteral("Searching..."));
    EXPECT_FALSE(model.data(model.index(0, 1), Qt::DisplayRole).isValid());
    EXPECT_EQ(model.insertDevice(std::make_unique<DdDeviceRecord>(device(1, ip(10, 0, 0, 2)))), 0);
    EXPECT_EQ(model.placeholder(), DeviceListModel::Placeholder::None);
    EXPECT_EQ(model.insertDevice(std::make_unique<DdDeviceRecord>(device(1, ip(10, 0, 0, 3)))), -1);
    model.insertDevice(std::make_unique<DdDeviceRecord>(device(2, ip(10, 0, 0, 1))));
    model.insertDevice(std::make_unique<DdDeviceRecord>(device(3, 0)));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(),
              QStringLiteral("00:80:A3:00:00:03"));
    model.sortBy(0, false);
    std::vector<QString> order;
    for (int i = 0; i < model.rowCount(); ++i) {
        order.push_back(model.data(model.index(i, 0), Qt::DisplayRole).toString());
    }
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("0.0.0.0"), QStringLiteral("10.0.0.2"),
                                           QStringLiteral("10.0.0.1")}));
}

}  // namespace
}  // namespace devscout
