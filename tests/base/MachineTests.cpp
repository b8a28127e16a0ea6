#include "base/Machine.h"

#include <gtest/gtest.h>

using quorvane::Machine;

TEST(Machine, HostPathJoinsRootAndMacPath) {
    Machine mac{"/sim/mac", "/Users/ann"};
    EXPECT_EQ(mac.hostPath("/Library/Preferences/x.plist"), "/sim/mac/Library/Preferences/x.plist");
    EXPECT_EQ(mac.hostPath("usr/bin/tmutil"), "/sim/mac/usr/bin/tmutil");
    EXPECT_EQ((Machine{"/", "/Users/ann"}.hostPath("/usr/bin/log")), "/usr/bin/log");
}

TEST(Machine, HomePathJoinsWithOneSeparator) {
    EXPECT_EQ((Machine{"/", "/Users/ann/"}.homePath("/Library")), "/Users/ann/Library");
    EXPECT_EQ((Machine{"/", "/Users/ann"}.homePath("")), "/Users/ann");
}
