#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace quelvaris {

// Sorts [first, last) by `compare`, a three-way comparison (negative, zero or positive as its first argument orders
// before, with or after its second), and keeps of the elements that compare equal only the one that came last, as
// a JSON document keeps the last member of a repeated key. Each element left out is handed to `dropped` once.
// Returns the end of the kept elements, which then fill [first, end) in ascending order; what [end, last) holds
// afterwards is unspecified. The first `ascending` elements are known to be strictly ascending: they are not
// compared with each other again.
//
// The order in which the elements arrive sets the cost, never the bound: runs in order and strictly reversed runs
// are taken as they stand (a reversed one turned around), short runs are lengthened by binary insertion, and runs
// are merged in the order the powersort rule gives, which keeps the total within O(n log n) comparisons whatever the
// pattern. Two runs already in order merge with one comparison, and a run far shorter than its neighbour is placed
// by binary search, so a range in order, reversed, of one key repeated, or in order but for one element costs about
// n comparisons. Memory besides the range: a buffer of at most half of the elements kept, and a stack of at most
// one run for each bit of n.
template <class T, class Compare, class Dropped>
T* sortUnique(T* first, T* last, std::size_t ascending, Compare compare, Dropped dropped);

namespace sort_unique {

template <class T, class Compare, class Dropped>
class Sorter {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Sorter(T* first, T* last, Compare& compare, Dropped& dropped)
      : first_(first), last_(last), read_(first), compare_(compare), dropped_(dropped) {}

  T* sort(std::size_t ascending) {
    const auto n = static_cast<std::size_t>(last_ - first_);
    if (n < 2) return last_;
    // Runs waiting to be merged, oldest first, each with the power of its boundary with the run after it; the powers
    // rise from the oldest to the newest, so there is at most one run for each bit of n.
    std::vector<std::pair<Run, unsigned>> waiting;
    Run current = nextRun(first_, std::min(ascending, n));
    while (read_ != last_) {
      Run next = nextRun(current.end, 0);
      const unsigned power = boundaryPower(current, next, n);
      while (!waiting.empty() && waiting.back().second > power) {
        current = merge(waiting.back().first, current);
        waiting.pop_back();
      }
      // Merges that left elements out leave room between the runs: the next one moves up to close it.
      if (next.begin != current.end) {
        const auto count = static_cast<std::size_t>(next.end - next.begin);
        std::memmove(current.end, next.begin, count * sizeof(T));
        next.begin = current.end;
        next.end = current.end + count;
      }
      waiting.emplace_back(current, power);
      current = next;
    }
    while (!waiting.empty()) {
      current = merge(waiting.back().first, current);
      waiting.pop_back();
    }
    return current.end;
  }

 private:
  // Runs shorter than this are lengthened by binary insertion before they are merged.
  static constexpr std::size_t kShortestRun = 32;

  // Kept elements in ascending order at [begin, end), which came from the elements [from, to) of the range as given.
  // The range is rewritten from its start while it is read, so a run never lies after the elements still unread.
  struct Run {
    T* begin;
    T* end;
    std::size_t from;
    std::size_t to;
  };

  // The run that starts at the next unread element, written from `at`, of which the first `ascending` are known to
  // be strictly ascending.
  Run nextRun(T* at, std::size_t ascending) {
    const auto from = static_cast<std::size_t>(read_ - first_);
    T* end = at;
    const std::size_t known = std::max<std::size_t>(ascending, 1);
    if (at != read_) std::memmove(at, read_, known * sizeof(T));
    end += known;
    read_ += known;
    if (read_ != last_) {
      int order = compare_(*read_, end[-1]);
      if (order < 0 && known == 1) {
        // Strictly descending: equal elements end it, since the later of two must stay after the earlier.
        do {
          *end++ = *read_++;
        } while (read_ != last_ && compare_(*read_, end[-1]) < 0);
        std::reverse(at, end);
      } else {
        while (order >= 0) {
          if (order == 0) {
            dropped_(end[-1]);
            end[-1] = *read_++;
          } else {
            *end++ = *read_++;
          }
          if (read_ == last_) break;
          order = compare_(*read_, end[-1]);
        }
      }
    }
    while (static_cast<std::size_t>(end - at) < kShortestRun && read_ != last_) end = insert(at, end, *read_++);
    return Run{at, end, from, static_cast<std::size_t>(read_ - first_)};
  }

  // Puts `element`, which came after every element of the ascending [begin, end), in its place there, replacing an
  // equal one; returns the new end. The slot at `end` is free.
  T* insert(T* begin, T* end, T element) {
    bool equal = false;
    T* at = lowerBound(begin, end, element, equal);
    if (equal) {
      dropped_(*at);
      *at = element;
      return end;
    }
    std::memmove(at + 1, at, static_cast<std::size_t>(end - at) * sizeof(T));
    *at = element;
    return end + 1;
  }

  // The first element of the ascending [begin, end) that does not order before `element`, and whether it equals it.
  T* lowerBound(T* begin, T* end, const T& element, bool& equal) {
    equal = false;
    auto count = static_cast<std::size_t>(end - begin);
    while (count > 0) {
      const std::size_t half = count / 2;
      T* middle = begin + half;
      const int order = compare_(*middle, element);
      if (order < 0) {
        begin = middle + 1;
        count -= half + 1;
      } else if (order > 0) {
        count = half;
      } else {
        equal = true;
        return middle;
      }
    }
    return begin;
  }

  // The first element of the ascending [begin, end) that orders after `element`.
  T* upperBound(T* begin, T* end, const T& element) {
    auto count = static_cast<std::size_t>(end - begin);
    while (count > 0) {
      const std::size_t half = count / 2;
      T* middle = begin + half;
      if (compare_(*middle, element) <= 0) {
        begin = middle + 1;
        count -= half + 1;
      } else {
        count = half;
      }
    }
    return begin;
  }

  // The depth in the tree of the powersort rule at which the boundary between two neighbouring runs lies: the first
  // bit in which the midpoints of their spans of the range, as fractions of it, differ.
  static unsigned boundaryPower(const Run& a, const Run& b, std::size_t n) {
    const std::uint64_t twiceN = 2 * static_cast<std::uint64_t>(n);
    const auto left = static_cast<std::uint32_t>(((static_cast<std::uint64_t>(a.from) + a.to) << 31) / twiceN);
    const auto right = static_cast<std::uint32_t>(((static_cast<std::uint64_t>(b.from) + b.to) << 31) / twiceN);
    return static_cast<unsigned>(std::countl_zero(left ^ right));
  }

  // Merges two neighbouring runs, `a` the earlier, into one.
  Run merge(const Run& a, const Run& b) {
    T* const middle = b.begin;
    if (compare_(middle[-1], *middle) < 0) return Run{a.begin, b.end, a.from, b.to};
    // What of `a` orders before all of `b` stays where it is; so does what of `b` orders after all of `a`, though it
    // moves up over elements left out.
    bool equal = false;
    T* const low = lowerBound(a.begin, middle, *middle, equal);
    T* const high = upperBound(middle, b.end, middle[-1]);
    T* end = mergeCore(low, middle, high);
    if (end != high) std::memmove(end, high, static_cast<std::size_t>(b.end - high) * sizeof(T));
    end += b.end - high;
    return Run{a.begin, end, a.from, b.to};
  }

  // Merges the ascending [low, middle) and [middle, high), which both hold elements, leaving out the earlier of two
  // equal ones (the one from the first); returns where the merged elements end.
  T* mergeCore(T* low, T* middle, T* high) {
    const auto countA = static_cast<std::size_t>(middle - low);
    const auto countB = static_cast<std::size_t>(high - middle);
    const std::size_t shorter = std::min(countA, countB);
    const std::size_t longer = std::max(countA, countB);
    // Placing each element of the shorter run by binary search costs about log2(longer) comparisons each, against
    // one for each element of both runs when they are merged side by side.
    const bool bySearch = shorter * static_cast<std::size_t>(std::bit_width(longer)) < longer;
    if (buffer_.size() < shorter) {
      buffer_.clear();
      buffer_.shrink_to_fit();
      buffer_.resize(shorter);
    }
    T* const held = buffer_.data();
    if (countB <= countA) {
      // From the back: the elements of `b` are held aside and written down from `high`.
      std::memcpy(held, middle, countB * sizeof(T));
      T* out = high;
      T* restA = middle;
      std::size_t restB = countB;
      while (restB > 0 && restA != low) {
        const T element = held[restB - 1];
        if (bySearch) {
          bool equal = false;
          T* at = lowerBound(low, restA, element, equal);
          T* const greater = equal ? at + 1 : at;
          const auto moved = static_cast<std::size_t>(restA - greater);
          out -= moved;
          std::memmove(out, greater, moved * sizeof(T));
          if (equal) dropped_(*at);
          restA = at;
          *--out = element;
          --restB;
          continue;
        }
        const int order = compare_(restA[-1], element);
        if (order > 0) {
          *--out = *--restA;
          continue;
        }
        if (order == 0) dropped_(*--restA);
        *--out = element;
        --restB;
      }
      out -= restB;
      std::memcpy(out, held, restB * sizeof(T));
      // Elements left out leave room between what of `a` was not moved and what was merged.
      const auto merged = static_cast<std::size_t>(high - out);
      if (out != restA) std::memmove(restA, out, merged * sizeof(T));
      return restA + merged;
    }
    // From the front: the elements of `a` are held aside and written up from `low`.
    std::memcpy(held, low, countA * sizeof(T));
    T* out = low;
    T* restB = middle;
    std::size_t nextA = 0;
    while (nextA < countA && restB != high) {
      const T element = held[nextA];
      if (bySearch) {
        bool equal = false;
        T* at = lowerBound(restB, high, element, equal);
        const auto moved = static_cast<std::size_t>(at - restB);
        if (out != restB) std::memmove(out, restB, moved * sizeof(T));
        out += moved;
        restB = at;
        // An equal element of `b` replaces this one; it is written with what follows it.
        if (equal) {
          dropped_(element);
        } else {
          *out++ = element;
        }
        ++nextA;
        continue;
      }
      const int order = compare_(element, *restB);
      if (order < 0) {
        *out++ = element;
        ++nextA;
        continue;
      }
      if (order == 0) {
        dropped_(element);
        ++nextA;
      }
      *out++ = *restB++;
    }
    std::memcpy(out, held + nextA, (countA - nextA) * sizeof(T));
    out += countA - nextA;
    const auto rest = static_cast<std::size_t>(high - restB);
    if (out != restB) std::memmove(out, restB, rest * sizeof(T));
    return out + rest;
  }

  T* const first_;
  T* const last_;
  // The next element not yet read into a run.
  T* read_;
  Compare& compare_;
  Dropped& dropped_;
  // Holds the shorter run of a merge aside.
  std::vector<T> buffer_;
};

}  // namespace sort_unique

template <class T, class Compare, class Dropped>
T* sortUnique(T* first, T* last, std::size_t ascending, Compare compare, Dropped dropped) {
  return sort_unique::Sorter<T, Compare, Dropped>(first, last, compare, dropped).sort(ascending);
}

}  // namespace quelvaris
