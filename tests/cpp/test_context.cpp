/*
 * Tests for Context and Exception. They cover contexts with their own PROJ handle against the
 * shared default context, the data-path argument, the one mutex the default contexts share, and
 * the text that Exception composes from a context's error number. Two helpers find PROJ's data
 * directory and probe a mutex from another thread.
 */
#include <gtest/gtest.h>
#include <proj.h>

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proj/context.hpp"
#include "proj/crs.hpp"
#include "proj/exception.hpp"

namespace {

using pelk::proj::Context;
using pelk::proj::CRS;
using pelk::proj::Exception;

// The directory of the proj.db that PROJ's own search finds.
std::string proj_data_dir() {
  // The default context's database path with its last component cut off: "/a/b/proj.db" gives
  // "/a/b".
  const std::string db = proj_context_get_database_path(nullptr);
  return db.substr(0, db.rfind('/'));
}

// Whether a thread other than the caller could take the mutex right now.
bool lockable_elsewhere(std::mutex& mutex) {
  // The probe runs on a new thread because calling try_lock on a std::mutex the calling thread
  // already owns is undefined; get() waits for the answer.
  return std::async(std::launch::async,
                    [&mutex] {
                      if (!mutex.try_lock()) return false;
                      mutex.unlock();
                      return true;
                    })
      .get();
}

// Two contexts built with no arguments have different handles.
TEST(ContextTest, DefaultArgumentsCreateAContextOfItsOwn) {
  const auto context = std::make_shared<Context>();
  ASSERT_NE(context->pj_context, nullptr);
  EXPECT_NE(std::make_shared<Context>()->pj_context, context->pj_context);
  // PROJ's own search rules find the database.
  EXPECT_NO_THROW(std::make_shared<CRS>(context, "epsg:4326"));
}

// A null handle is how PROJ denotes its default context, and CRS creation must still work through
// it.
TEST(ContextTest, DefaultContextHasANullHandleAndWorks) {
  const auto context = std::make_shared<Context>(true);
  EXPECT_EQ(context->pj_context, nullptr);
  EXPECT_NO_THROW(std::make_shared<CRS>(context, "epsg:3857"));
}

// They all are PROJ's one default context, so they share one lock.
TEST(ContextTest, DefaultContextsShareOneLock) {
  const auto first = std::make_shared<Context>(true);
  const auto second = std::make_shared<Context>(true);
  EXPECT_EQ(&first->mutex, &second->mutex);
  EXPECT_NE(&std::make_shared<Context>()->mutex, &first->mutex);
  const auto own = std::make_shared<Context>();
  EXPECT_NE(&std::make_shared<Context>()->mutex, &own->mutex);

  // Two threads use separate Context objects that share one lock, mixing successful and failing
  // creations 200 times each, so the error state is set and cleared concurrently through the same
  // default context.
  const auto work = [](std::shared_ptr<Context> context) {
    for (int i = 0; i < 200; ++i) {
      std::make_shared<CRS>(context, "epsg:4326");
      EXPECT_THROW(std::make_shared<CRS>(context, "+proj=nonexistent +type=crs"), Exception);
    }
  };
  std::thread a(work, first);
  std::thread b(work, second);
  a.join();
  b.join();
}

TEST(ContextTest, DataPathIsTheOnlySearchPath) {
  const auto found = std::make_shared<Context>(false, proj_data_dir());
  EXPECT_NO_THROW(std::make_shared<CRS>(found, "epsg:4326"));

  // The empty string is handed over as a path, so the database is not found.
  const auto empty = std::make_shared<Context>(false, std::string());
  ASSERT_NE(empty->pj_context, nullptr);
  try {
    std::make_shared<CRS>(empty, "epsg:4326");
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The error is read after the throw to build the expected reason, which is PROJ's text for
    // that same number.
    const int error = proj_context_errno(empty->pj_context);
    ASSERT_NE(error, 0);
    EXPECT_EQ(e.what(), std::string("Failed to create CRS.\nReason: ") +
                            proj_context_errno_string(empty->pj_context, error));
  }
}

class DefaultContextWithPathTest : public testing::TestWithParam<std::string> {};

// A path is refused for the default context even when it is empty.
TEST_P(DefaultContextWithPathTest, IsRejected) {
  try {
    Context context(true, GetParam());
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "proj_data_path cannot be given for default context");
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, DefaultContextWithPathTest,
                         testing::Values(std::string(), std::string("/usr/share/proj")));

TEST(ExceptionTest, TextAloneIsTheMessage) {
  const Exception e("Some text");
  EXPECT_EQ(std::string(e.what()), "Some text");
  const std::exception& base = e;
  EXPECT_EQ(std::string(base.what()), "Some text");
  EXPECT_EQ(std::string(Exception("").what()), "");
}

// No recorded error (errno 0) gives the reason "Unknown". The lock is held because the context
// forms require it.
TEST(ExceptionTest, ReasonIsUnknownWhileNoErrorIsRecorded) {
  const auto context = std::make_shared<Context>();
  ASSERT_EQ(proj_context_errno(context->pj_context), 0);
  std::lock_guard<std::mutex> lock(context->mutex);
  EXPECT_EQ(std::string(Exception("Text.", *context).what()), "Text.\nReason: Unknown");
  EXPECT_EQ(std::string(Exception("Text.", context).what()), "Text.\nReason: Unknown");
}

TEST(ExceptionTest, ReasonIsProjsTextForTheRecordedError) {
  const auto context = std::make_shared<Context>();
  std::lock_guard<std::mutex> lock(context->mutex);
  // Text PROJ cannot parse records a non-zero error number in the context.
  ASSERT_EQ(proj_create(context->pj_context, "no such crs"), nullptr);
  const int error = proj_context_errno(context->pj_context);
  ASSERT_NE(error, 0);
  const std::string expected =
      std::string("Text\nReason: ") + proj_context_errno_string(context->pj_context, error);
  EXPECT_EQ(std::string(Exception("Text", *context).what()), expected);
  EXPECT_EQ(std::string(Exception("Text", context).what()), expected);
  // Only read, never reset.
  EXPECT_EQ(proj_context_errno(context->pj_context), error);
}

// Taking a lock the caller already holds would never return. The lock stays held during
// construction and is free after the scope ends, and the message survives the context because it
// is stored as its own string.
TEST(ExceptionTest, ReasonFormTakesNoLockAndOutlivesItsContext) {
  auto context = std::make_shared<Context>();
  std::optional<Exception> e;
  {
    std::lock_guard<std::mutex> lock(context->mutex);
    e.emplace("Text", context);
    EXPECT_FALSE(lockable_elsewhere(context->mutex));
  }
  EXPECT_TRUE(lockable_elsewhere(context->mutex));
  context.reset();
  EXPECT_EQ(std::string(e->what()), "Text\nReason: Unknown");
}

}  // namespace
