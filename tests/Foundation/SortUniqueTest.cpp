#include "Foundation/SortUnique.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quelvaris {
namespace {

// What sortUnique did with the indexes of `keys`: the indexes kept, in order, those handed back as dropped, and
// how many comparisons it made.
struct Sorted {
  std::vector<std::uint32_t> kept;
  std::vector<std::uint32_t> dropped;
  std::size_t comparisons = 0;
};

Sorted sortIndexes(const std::vector<int>& keys, std::size_t ascending = 0) {
  Sorted sorted;
  std::vector<std::uint32_t> indexes(keys.size());
  std::iota(indexes.begin(), indexes.end(), 0u);
  std::uint32_t* end = sortUnique(
      indexes.data(), indexes.data() + indexes.size(), ascending,
      [&](std::uint32_t a, std::uint32_t b) {
        ++sorted.comparisons;
        return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
      },
      [&](std::uint32_t index) { sorted.dropped.push_back(index); });
  sorted.kept.assign(indexes.data(), end);
  return sorted;
}

// The answer of a document: for each key the index of its last element, in the order of the keys.
std::vector<std::uint32_t> lastOfEachKey(const std::vector<int>& keys) {
  std::map<int, std::uint32_t> last;
  for (std::uint32_t i = 0; i < keys.size(); ++i) last[keys[i]] = i;
  std::vector<std::uint32_t> kept;
  for (const auto& [key, index] : last) kept.push_back(index);
  return kept;
}

// Every index is either kept or dropped, once.
void expectEachIndexOnce(const Sorted& sorted, std::size_t n) {
  std::vector<std::uint32_t> all = sorted.kept;
  all.insert(all.end(), sorted.dropped.begin(), sorted.dropped.end());
  std::sort(all.begin(), all.end());
  std::vector<std::uint32_t> expected(n);
  std::iota(expected.begin(), expected.end(), 0u);
  EXPECT_EQ(all, expected);
}

// Shapes of input by size, each a list of keys in the order they arrive.
struct Shape {
  const char* name;
  std::function<std::vector<int>(std::size_t, std::mt19937&)> make;
  // Whether it costs about n comparisons: in order, reversed, one key, or one element out of place.
  bool linear;
};

std::vector<int> ascendingKeys(std::size_t n) {
  std::vector<int> keys(n);
  std::iota(keys.begin(), keys.end(), 0);
  return keys;
}

const Shape kShapes[] = {
    {"ascending", [](std::size_t n, std::mt19937&) { return ascendingKeys(n); }, true},
    {"descending",
     [](std::size_t n, std::mt19937&) {
       auto keys = ascendingKeys(n);
       std::reverse(keys.begin(), keys.end());
       return keys;
     },
     true},
    {"one key", [](std::size_t n, std::mt19937&) { return std::vector<int>(n, 7); }, true},
    {"ascending, then one that goes first",
     [](std::size_t n, std::mt19937&) {
       auto keys = ascendingKeys(n);
       if (n > 0) keys.back() = -1;
       return keys;
     },
     true},
    {"descending, then one that goes last",
     [](std::size_t n, std::mt19937&) {
       auto keys = ascendingKeys(n);
       std::reverse(keys.begin(), keys.end());
       if (n > 0) keys.back() = static_cast<int>(n);
       return keys;
     },
     true},
    {"ascending, then one that repeats the first",
     [](std::size_t n, std::mt19937&) {
       auto keys = ascendingKeys(n);
       if (n > 1) keys.back() = 0;
       return keys;
     },
     true},
    {"two keys alternating",
     [](std::size_t n, std::mt19937&) {
       std::vector<int> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(i % 2);
       return keys;
     },
     false},
    {"ascending runs of 40",
     [](std::size_t n, std::mt19937&) {
       std::vector<int> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<int>((i % 40) * n + i / 40);
       return keys;
     },
     false},
    {"descending runs of 100, repeating keys",
     [](std::size_t n, std::mt19937&) {
       std::vector<int> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(1000 - i % 100);
       return keys;
     },
     false},
    {"up then down",
     [](std::size_t n, std::mt19937&) {
       std::vector<int> keys(n);
       for (std::size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(std::min(i, n - i) * 2 + i % 2);
       return keys;
     },
     false},
    {"random, few keys",
     [](std::size_t n, std::mt19937& random) {
       std::vector<int> keys(n);
       for (auto& key : keys) key = static_cast<int>(random() % 5);
       return keys;
     },
     false},
    {"random, some repeated",
     [](std::size_t n, std::mt19937& random) {
       std::vector<int> keys(n);
       for (auto& key : keys) key = static_cast<int>(random() % (n + 1));
       return keys;
     },
     false},
    {"random, distinct",
     [](std::size_t n, std::mt19937& random) {
       auto keys = ascendingKeys(n);
       std::shuffle(keys.begin(), keys.end(), random);
       return keys;
     },
     false},
    {"ascending but for a few swapped",
     [](std::size_t n, std::mt19937& random) {
       auto keys = ascendingKeys(n);
       for (std::size_t swaps = 0; n > 1 && swaps < 3; ++swaps) std::swap(keys[random() % n], keys[random() % n]);
       return keys;
     },
     false},
};

TEST(SortUniqueTest, KeepsTheLastOfEachKeyInOrderWithinItsBoundOnComparisons) {
  std::mt19937 random(20261217);
  for (const Shape& shape : kShapes) {
    for (const std::size_t n : {0, 1, 2, 3, 31, 32, 33, 65, 100, 1000, 4099, 30000}) {
      const std::vector<int> keys = shape.make(n, random);
      const Sorted sorted = sortIndexes(keys);
      ASSERT_EQ(sorted.kept, lastOfEachKey(keys)) << shape.name << ", " << n;
      expectEachIndexOnce(sorted, n);
      // Within n log2 n and a little, whatever the pattern; about n where the pattern is plain.
      const std::size_t bound = shape.linear ? 2 * n + 64 : n * static_cast<std::size_t>(std::bit_width(n)) + 2 * n;
      EXPECT_LE(sorted.comparisons, bound) << shape.name << ", " << n;
    }
  }
}

// Elements known to be in ascending order are not compared with each other again: one element after a long run
// known to be in order is placed with a few comparisons, wherever it goes.
TEST(SortUniqueTest, AKnownAscendingStartIsNotComparedAgain) {
  constexpr std::size_t n = 100000;
  for (const int last : {-1, 0, 50001, 49999, static_cast<int>(n)}) {
    std::vector<int> keys(n);
    for (std::size_t i = 0; i + 1 < n; ++i) keys[i] = static_cast<int>(2 * i);
    keys.back() = last;
    const Sorted sorted = sortIndexes(keys, n - 1);
    EXPECT_EQ(sorted.kept, lastOfEachKey(keys)) << last;
    expectEachIndexOnce(sorted, n);
    EXPECT_LE(sorted.comparisons, 3 * static_cast<std::size_t>(std::bit_width(n)) + 4) << last;
  }
  // A known start shorter than the whole run: what follows it is still found in order.
  std::mt19937 random(7);
  for (const std::size_t known : {0, 1, 2, 500, 999, 1000}) {
    std::vector<int> keys = ascendingKeys(1000);
    std::vector<int> tail(200);
    for (auto& key : tail) key = static_cast<int>(random() % 1500);
    keys.insert(keys.end(), tail.begin(), tail.end());
    const Sorted sorted = sortIndexes(keys, known);
    EXPECT_EQ(sorted.kept, lastOfEachKey(keys)) << known;
    expectEachIndexOnce(sorted, keys.size());
  }
}

}  // namespace
}  // namespace quelvaris
