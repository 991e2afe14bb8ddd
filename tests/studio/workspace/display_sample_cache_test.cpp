/*
 * Checks when DisplaySampleCache runs its filter and when it reuses, returns or drops a result.
 * CountingFilter stands in for the real filter: its call count tells a cache hit from a new
 * filtering, and its hook runs code in the middle of one. That lets a single thread play out a
 * cancellation, an image change or a competing render at a fixed moment.
 */
#include "imaging/calibration/calibration_profile.h"
#include "imaging/display/cancellation_poll.h"
#include "imaging/payload/decoded_image.h"
#include "studio/workspace/display_sample_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace ostrel::studio {
namespace {

std::shared_ptr<const OstrelDecodedImage> smallImage() {
  return std::make_shared<const OstrelDecodedImage>(2, 2, std::vector<std::uint16_t>{1, 2, 3, 4});
}

// Counts the filterings and can act in the middle of one, as another render
// or an image change would while the lock is free.
struct CountingFilter {
  int calls = 0;
  bool fails = false;
  float value = 1.0f;
  std::function<void()> during;

  // The returned function captures this, so the CountingFilter has to outlive the cache; the tests
  // declare it first for that reason.
  DisplaySampleFilter function() {
    return [this](const OstrelDecodedImage& image, double, double,
                  const OstrelCancellationPoll&) -> std::optional<std::vector<float>> {
      ++calls;
      // The hook is emptied before it runs, so it acts once. A hook that asks the cache for
      // samples starts a nested filtering, which would otherwise call the hook again without end.
      if (during) std::exchange(during, nullptr)();
      if (fails) return std::nullopt;
      return std::vector<float>(image.width() * image.height(), value);
    };
  }
};

TEST(DisplaySampleCache, KeepsOneEntryKeyedByImageObjectAndExactStrengths) {
  CountingFilter filter;
  DisplaySampleCache cache(filter.function());
  const auto image = smallImage();

  const SharedSamples first = cache.samples(image, 0.5, 0.25, {});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::vector<float>(4, 1.0f));
  // Equality here means the same shared samples, not merely equal values.
  EXPECT_EQ(cache.samples(image, 0.5, 0.25, {}), first);
  EXPECT_EQ(filter.calls, 1);

  // This literal is the next double above 0.25. Because first is still held, a new result cannot
  // reuse its address and pass for it.
  EXPECT_NE(cache.samples(image, 0.5, 0.25000000000000006, {}), first) << "strengths compare exactly";
  EXPECT_EQ(filter.calls, 2);
  EXPECT_NE(cache.samples(smallImage(), 0.5, 0.25000000000000006, {}), nullptr) << "equal pixels, other object";
  EXPECT_EQ(filter.calls, 3);
  EXPECT_TRUE(cache.samples(image, 0.5, 0.25, {}));
  EXPECT_EQ(filter.calls, 4) << "one entry only: the first key was replaced";

  cache.imageChanged();
  EXPECT_TRUE(cache.samples(image, 0.5, 0.25, {}));
  EXPECT_EQ(filter.calls, 5) << "an image change empties the cache";
}

TEST(DisplaySampleCache, GivesNothingWhenCancelledUnusableOrFailed) {
  CountingFilter filter;
  DisplaySampleCache cache(filter.function());
  const auto image = smallImage();

  EXPECT_FALSE(cache.samples(image, 0.5, 0.0, [] { return true; }));
  EXPECT_FALSE(cache.samples(std::make_shared<const OstrelDecodedImage>(2, 2, std::vector<std::uint16_t>{1, 2, 3}), 0.5,
                             0.0, {}));
  EXPECT_FALSE(cache.samples(nullptr, 0.5, 0.0, {}));
  // All three requests are turned down before any filtering starts.
  EXPECT_EQ(filter.calls, 0);

  filter.fails = true;
  EXPECT_FALSE(cache.samples(image, 0.5, 0.0, {}));
  filter.fails = false;
  EXPECT_TRUE(cache.samples(image, 0.5, 0.0, {}));
  EXPECT_EQ(filter.calls, 2) << "a failure is not cached";

  // Cancelled while filtering: nothing, and nothing stored.
  bool cancelled = false;
  // The poll says no when the filtering starts and yes once the hook has run. The filter ignores
  // its poll, so the cache has to ask again afterwards.
  filter.during = [&] { cancelled = true; };
  EXPECT_FALSE(cache.samples(image, 0.75, 0.0, [&] { return cancelled; }));
  EXPECT_TRUE(cache.samples(image, 0.75, 0.0, {}));
  EXPECT_EQ(filter.calls, 4);
}

TEST(DisplaySampleCache, AFilteringThatOutlivesItsImageIsReturnedButNotStored) {
  CountingFilter filter;
  DisplaySampleCache cache(filter.function());
  const auto image = smallImage();

  // The image changes while the first filtering runs (the lock is free then).
  filter.during = [&] { cache.imageChanged(); };
  EXPECT_TRUE(cache.samples(image, 0.5, 0.0, {}));
  EXPECT_TRUE(cache.samples(image, 0.5, 0.0, {}));
  // A stored result would have answered the second request and left the count at 1.
  EXPECT_EQ(filter.calls, 2);
}

TEST(DisplaySampleCache, SamplesStoredByAnotherRenderMeanwhileWin) {
  CountingFilter filter;
  DisplaySampleCache cache(filter.function());
  const auto image = smallImage();

  SharedSamples storedMeanwhile;
  filter.during = [&] {
    filter.value = 2.0f;
    storedMeanwhile = cache.samples(image, 0.5, 0.0, {});
  };
  // The outer filtering starts first, the nested request stores its samples, and the outer one
  // then finds that entry and returns it in place of its own. Both vectors hold 2.0, so only the
  // identity of the samples tells them apart.
  const SharedSamples returned = cache.samples(image, 0.5, 0.0, {});
  ASSERT_TRUE(storedMeanwhile);
  EXPECT_EQ(returned, storedMeanwhile);
  EXPECT_EQ(cache.samples(image, 0.5, 0.0, {}), storedMeanwhile);
  EXPECT_EQ(filter.calls, 2);
}

}  // namespace
}  // namespace ostrel::studio
