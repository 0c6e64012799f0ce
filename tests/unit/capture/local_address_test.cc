// The host address watcher's rules (capture/local_address.cc) over a
// scripted system: subscribed before the first listing, a set rebuilt only
// when a listing after a report differs, a failed listing keeping the set.
#include "capture/local_address.h"

#include <gtest/gtest.h>

#include "capture/internal/address_os.h"
#include "fakes/fake_capture_addresses.h"

namespace wf::capture {
namespace {

using wf::testing::FakeAddressOs;

bool Holds(const LiveAddresses& live, const std::string& text) {
  return live.Current()->Contains(ParseAddress(text));
}

TEST(HostAddressWatcherTest, RebuildsTheSetWhenAReportedListingDiffers) {
  FakeAddressOs os;
  os.SetAddresses(std::vector<std::string>{"10.0.0.5"});
  LiveAddresses live{LocalAddressSet(std::vector<std::string>{})};
  Result<std::unique_ptr<HostAddressWatcher>> watcher = internal::WatchAddresses(os, live);
  ASSERT_TRUE(watcher.ok());
  EXPECT_TRUE(Holds(live, "10.0.0.5"));
  EXPECT_EQ(live.Generation(), 1u);

  // A VPN adapter comes up.
  os.SetAddresses(std::vector<std::string>{"10.0.0.5", "10.8.0.2"});
  ASSERT_TRUE(os.Report());
  // A second report is listed only after the first one was dealt with.
  os.SetAddresses(std::nullopt);  // and a listing that fails keeps the set
  ASSERT_TRUE(os.Report());
  os.SetAddresses(std::vector<std::string>{"10.0.0.5", "10.8.0.2"});  // unchanged
  ASSERT_TRUE(os.Report());
  ASSERT_TRUE(os.Report());
  EXPECT_TRUE(Holds(live, "10.8.0.2"));
  EXPECT_TRUE(Holds(live, "::ffff:10.8.0.2"));
  EXPECT_EQ(live.Generation(), 2u);

  int listings = os.Listings();
  watcher->reset();  // stops and joins
  EXPECT_EQ(os.Listings(), listings);
}

TEST(HostAddressWatcherTest, ASubscriptionFailureSaysWhatFailed) {
  FakeAddressOs os;
  os.FailSubscribe("netlink socket: Address family not supported by protocol");
  LiveAddresses live{LocalAddressSet(std::vector<std::string>{})};
  Result<std::unique_ptr<HostAddressWatcher>> watcher = internal::WatchAddresses(os, live);
  ASSERT_FALSE(watcher.ok());
  EXPECT_EQ(watcher.error().text(),
            "address watch: netlink socket: Address family not supported by protocol");
  EXPECT_EQ(os.Listings(), 0);
  EXPECT_EQ(live.Generation(), 0u);
}

}  // namespace
}  // namespace wf::capture
