/*
 * Checks StoreService's Init lifecycle: a failed Init reports its error and leaves no store, a
 * later Init can succeed, and after that further Inits keep the first store.
 */
#include "store/routes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "fakes/temp_dir.h"

namespace wf::store {
namespace {

TEST(StoreServiceTest, FailedInitLeavesTheStoreAbsentAndCanBeRetried) {
  testing::TempDir tmp("wf_store_service_");
  const std::string base = tmp.path();
  // A regular file at this path means "file/sub" cannot be created as a directory, which forces
  // the first Init to fail.
  std::ofstream(base + "/file") << "x";

  StoreService service;
  EXPECT_TRUE(service.Close().ok());  // nothing to close yet
  Error error("");
  EXPECT_EQ(service.Init(base + "/file/sub", &error), StoreService::InitOutcome::kFailed);
  EXPECT_EQ(error.text().rfind("failed to create data directory: ", 0), 0u) << error.text();
  EXPECT_FALSE(service.present());

  EXPECT_EQ(service.Init(base + "/ok", &error), StoreService::InitOutcome::kCreated);
  ASSERT_TRUE(service.present());
  EXPECT_EQ(service.Init(base + "/other", &error), StoreService::InitOutcome::kAlreadyInitialized);
  // The second Init named "/other", yet the path still points under "/ok".
  EXPECT_EQ(service.store()->db_path(), base + "/ok/wrenfold_store.db");
  EXPECT_TRUE(service.Close().ok());
}

}  // namespace
}  // namespace wf::store
