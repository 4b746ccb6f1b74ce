// The wizard on a computer with one and with two IPv4 addresses: the real interface list of a
// lab namespace decides whether the network-interface page is there. Sends no traffic.
#include <arpa/inet.h>

#include <QTreeWidget>

#include "lab/gtest.h"
#include "pages.h"
#include "pui_test.h"
#include "resources.h"
#include "wizard.h"

namespace {

using netprep::CNetprepWizard;

class WizardLabTest : public pui::testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        LAB_SKIP_UNLESS_AVAILABLE();
    }
};

TEST_F(WizardLabTest, TwoAddressesGiveFivePagesWithOneItemEach) {
    lab::Lab lab(lab::Topology::TwoAddressesOneLink);
    lab::InNamespace inside(lab.client());
    CNetprepWizard wizard(netprep::IDS_CAPTION);
    EXPECT_EQ(wizard.pageIds().size(), 5);
    ASSERT_NE(wizard.nicPage(), nullptr);
    EXPECT_EQ(wizard.page(wizard.pageIds().at(3)), wizard.nicPage());
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80101u);  // 10.200.1.1, the first address

    wizard.show();
    wizard.nicPage()->activate();
    QTreeWidget *list = wizard.nicPage()->list();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Network Interface #1 (10.200.1.1)");
    EXPECT_EQ(list->topLevelItem(1)->text(0), "Network Interface #2 (10.200.1.2)");
    EXPECT_TRUE(list->topLevelItem(0)->isSelected());
    list->topLevelItem(1)->setSelected(true);
    list->topLevelItem(0)->setSelected(false);
    EXPECT_TRUE(wizard.nicPage()->onWizardNext());
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80102u);
}

TEST_F(WizardLabTest, OneAddressGivesFourPages) {
    lab::Lab lab(lab::Topology::OneAddress);
    lab::InNamespace inside(lab.client());
    CNetprepWizard wizard(netprep::IDS_CAPTION);
    EXPECT_EQ(wizard.pageIds().size(), 4);
    EXPECT_EQ(wizard.nicPage(), nullptr);
    EXPECT_EQ(wizard.m_hostAddress, 0x0AC80101u);
}

}  // namespace
