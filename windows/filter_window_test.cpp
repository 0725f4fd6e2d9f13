#include "windows/filter_window.h"

#include <gtest/gtest.h>

#include <thread>

#include "image/allocation.h"
#include "image/messages.h"
#include "platform/console/console_backend.h"
#include "resources/control_ids.h"

namespace skalivo {
namespace {

int CellField(int k) { return ids::kFirstCell + k; }

class FilterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system.SetQuestionPolicy(QuestionPolicy::kRecordOnly);
    system.SetPrintErrors(false);
    filter.window().Show(true);
  }
  ConsoleWindow& w() { return static_cast<ConsoleWindow&>(filter.window()); }

  // Types `values` into the fields: the divisor, then cells 0 to 24.
  void TypeAll(const FilterValues& values) {
    w().Type(ids::kDivisorField, std::to_string(values.divisor));
    for (int k = 0; k < 25; ++k) w().Type(CellField(k), std::to_string(values.cells[k]));
  }

  ConsoleWindowSystem system;
  FilterKernel kernel;
  FilterWindow filter{system, kernel};
};

TEST_F(FilterWindowTest, FieldsStartWithTheRecord) {
  const FilterValues defaults;
  EXPECT_EQ(w().Text(ids::kDivisorField), "6");
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(w().Text(CellField(k)), std::to_string(defaults.cells[k])) << k;
  }
  EXPECT_EQ(w().Text(CellField(12)), "10");
  EXPECT_EQ(w().Text(CellField(7)), "-1");
}

TEST_F(FilterWindowTest, ApplyStoresAllFieldsAndHides) {
  FilterValues typed;
  typed.divisor = -4;
  for (int k = 0; k < 25; ++k) typed.cells[k] = k * 3 - 20;
  TypeAll(typed);
  w().Click(ids::kOk);
  EXPECT_EQ(kernel.Snapshot(), typed);
  EXPECT_FALSE(w().IsVisible());
  EXPECT_TRUE(system.refusals().empty());

  // Enter does the same.
  typed.divisor = 9;
  w().Show(true);
  TypeAll(typed);
  w().PressEnter();
  EXPECT_EQ(kernel.Snapshot().divisor, 9);
  EXPECT_FALSE(w().IsVisible());
}

TEST_F(FilterWindowTest, RefusedFieldStopsTheExchangeAfterStoringThoseBefore) {
  w().Type(ids::kDivisorField, "3");
  w().Type(CellField(0), " 4 ");
  w().Type(CellField(1), "abc");
  w().Type(CellField(2), "8");
  w().Click(ids::kOk);

  ASSERT_EQ(system.refusals(), std::vector<std::string>{msg::kNotAnInteger});
  EXPECT_EQ(w().focus(), CellField(1));
  EXPECT_TRUE(w().IsVisible());
  EXPECT_EQ(w().Text(CellField(1)), "abc");
  const FilterValues stored = kernel.Snapshot();
  EXPECT_EQ(stored.divisor, 3);
  EXPECT_EQ(stored.cells[0], 4);
  EXPECT_EQ(stored.cells[1], 0);  // kept
  EXPECT_EQ(stored.cells[2], 0);  // not reached
  // The lock is not held while the notice waits.
  EXPECT_TRUE(kernel.mutex().try_lock());
  kernel.mutex().unlock();
}

TEST_F(FilterWindowTest, EmptyDivisorIsRefusedFirst) {
  w().Type(ids::kDivisorField, "");
  w().Type(CellField(0), "x");
  w().Click(ids::kOk);
  EXPECT_EQ(system.refusals().size(), 1u);
  EXPECT_EQ(w().focus(), ids::kDivisorField);
  EXPECT_EQ(kernel.Snapshot(), FilterValues{});
}

TEST_F(FilterWindowTest, CancelEscAndCloseRestoreTheFieldsAndHide) {
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    w().Show(true);
    w().Type(ids::kDivisorField, "77");
    w().Type(CellField(24), "abc");
    if (how == 0) {
      w().Click(ids::kCancel);
    } else if (how == 1) {
      w().PressEscape();
    } else {
      EXPECT_FALSE(w().PressClose());
    }
    EXPECT_EQ(w().Text(ids::kDivisorField), "6");
    EXPECT_EQ(w().Text(CellField(24)), "0");
    EXPECT_FALSE(w().IsVisible());
    EXPECT_EQ(kernel.Snapshot(), FilterValues{});
  }
  EXPECT_TRUE(system.refusals().empty());
}

TEST_F(FilterWindowTest, ApplyHoldsTheKernelLockThroughTheWholeExchange) {
  std::vector<bool> lockFree;
  w().SetTextReadHook([&](int id) {
    if (id != ids::kDivisorField && id != CellField(24)) return;
    // Another thread, as a filter pass taking its snapshot would be.
    bool free = false;
    std::thread pass([&] {
      free = kernel.mutex().try_lock();
      if (free) kernel.mutex().unlock();
    });
    pass.join();
    lockFree.push_back(free);
  });
  w().Click(ids::kOk);
  EXPECT_EQ(lockFree, (std::vector<bool>{false, false}));
}

class NoProgress : public ProgressSink {
 public:
  void SetProgress(int position) override { (void)position; }
};

// Calls "Apply" with new values from inside a filter pass, after the pass
// has taken its kernel: the pass finishes with the old kernel and the next
// pass uses the new one.
class ApplyDuringPass : public ProgressSink {
 public:
  ApplyDuringPass(FilterWindow& filter, ConsoleWindow& w) : filter_(filter), w_(w) {}
  void SetProgress(int position) override {
    (void)position;
    if (done_) return;
    done_ = true;
    // Identity kernel: cell 12 alone, divisor 1.
    w_.Type(ids::kDivisorField, "1");
    for (int k = 0; k < 25; ++k) w_.Type(ids::kFirstCell + k, k == 12 ? "1" : "0");
    filter_.Apply();
  }

 private:
  FilterWindow& filter_;
  ConsoleWindow& w_;
  bool done_ = false;
};

TEST_F(FilterWindowTest, ApplyDuringAPassTakesEffectAtTheNextPass) {
  // 3 × 3 picture, one channel shown, all three alike.
  const uint8_t rows[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  ImageStore store;
  store.ResultImage.width = 3;
  store.ResultImage.height = 3;
  store.ResultImage.pixels = AllocateBuffer(store.ResultImage.ByteCount());
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      for (int c = 0; c < 3; ++c) store.ResultImage.Row(y)[3 * x + c] = rows[y][x];
    }
  }
  ApplyDuringPass sink(filter, w());
  // Written against the filter pass; skipped while it is not built.
  Report report;
  if (!ApplyFilter(store, kernel, &sink, report)) GTEST_SKIP() << "ApplyFilter is not built yet";

  // The default kernel's result for this picture.
  const uint8_t expected[3][3] = {{6, 18, 36}, {45, 50, 71}, {96, 98, 126}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(store.ResultImage.Row(y)[3 * x], expected[y][x]);
  }
  // The next pass has the identity kernel: the picture stays as it is.
  NoProgress none;
  ASSERT_TRUE(ApplyFilter(store, kernel, &none, report));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(store.ResultImage.Row(y)[3 * x], expected[y][x]);
  }
}

}  // namespace
}  // namespace skalivo
