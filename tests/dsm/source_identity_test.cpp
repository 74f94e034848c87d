// The identities the manager lists its devices with.
#include "dsm/manager/source_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using dsm::DeviceInfo;
using dsm::SourceManager;

TEST(SourceIdentity, LongDeviceTextsAreCutToFitWithTheirZero)
{
    const std::string long40(40, 'x');
    const TW_IDENTITY identity =
        SourceManager::identitiesOf({{"net:" + long40, long40, long40, long40}}, 7).at(0);
    for (const char* field : {identity.Version.Info, identity.Manufacturer, identity.ProductFamily,
                              identity.ProductName}) {
        EXPECT_EQ(std::strlen(field), 33u);
        EXPECT_EQ(field[33], '\0');
    }
    EXPECT_EQ(identity.Id, 7u);
    EXPECT_EQ(identity.ProtocolMajor, 1);
    EXPECT_EQ(identity.ProtocolMinor, 9);
}

TEST(SourceIdentity, DevicesOfOneModelAreToldApartByTheirNames)
{
    const std::vector<DeviceInfo> devices = {
        {"test:0", "Noname", "frontend-tester", "virtual device"},
        {"test:1", "Noname", "frontend-tester", "virtual device"},
        {"airscan:e0:HP LaserJet MFP M426fdw [3A1B2C]", "HP", "LaserJet MFP M426fdw", "eSCL"},
        {"airscan:w1:HP LaserJet MFP M426fdw [9F8E7D]", "HP", "LaserJet MFP M426fdw", "WSD"},
        {"fujitsu:fi-7160:001:004", "FUJITSU", "fi-7160", "scanner"},
        {"plustek:libusb:001:005", "Canon", "fi-7160", "scanner"}, // same model, other maker
    };
    const std::vector<TW_IDENTITY> ids = SourceManager::identitiesOf(devices, 2);
    ASSERT_EQ(ids.size(), devices.size());
    const char* expected[] = {
        "frontend-tester (test:0)",
        "frontend-tester (test:1)",
        "LaserJet MFP M (..26fdw [3A1B2C])",
        "LaserJet MFP M (..26fdw [9F8E7D])",
        "fi-7160",
        "fi-7160",
    };
    std::set<std::string> distinct;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(devices[i].name);
        EXPECT_STREQ(ids[i].ProductName, expected[i]);
        EXPECT_STREQ(ids[i].Version.Info, devices[i].name.substr(0, 33).c_str());
        EXPECT_EQ(ids[i].Id, 2 + i);
        distinct.insert(std::string(ids[i].Manufacturer) + "/" + ids[i].ProductName);
    }
    EXPECT_EQ(distinct.size(), ids.size()) << "every source is told apart by maker and name";
}

} // namespace
