#pragma once
// The launcher's orders and grouping of a host's windows, browser tabs and
// running apps, the one stable sort that applies them, and the row keys of
// the launcher lists. Pure functions of the snapshot's records.
//
// The window order is not transitive when only some windows carry browser
// indices (index 0, no index and index 1 can each precede the next through
// their titles), so std::sort and std::stable_sort, which require a strict
// weak ordering, must not be given it: launcherStableSorted stays within the
// list and returns a permutation of its input for any comparison at all.

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model/Snapshot.h"

namespace vantrel {

// Fallbacks of a group whose first window has no app name or category.
inline constexpr std::string_view kLauncherUnknownAppTitle = "Unknown App";
inline constexpr std::string_view kLauncherDefaultCategory = "Apps";

// One application's windows in the switcher.
struct WindowLauncherGroup {
  std::string title;
  std::optional<std::string> subtitle;
  std::vector<WindowInfo> windows;

  // The subtitle (or "Apps"), "-", the title.
  std::string id() const;
  friend bool operator==(const WindowLauncherGroup&, const WindowLauncherGroup&) = default;
};

bool launcherWindowPrecedes(const WindowInfo& a, const WindowInfo& b);
bool launcherAppPrecedes(const AppInfo& a, const AppInfo& b);
bool launcherGroupPrecedes(const WindowLauncherGroup& a, const WindowLauncherGroup& b);

// Category (or "Apps"), "|", app name (or "Unknown App"), "|", bundle id.
std::string launcherWindowGroupKey(const WindowInfo& window);
// Windows by group key, each list in input order.
std::map<std::string, std::vector<WindowInfo>> groupLauncherWindows(const std::vector<WindowInfo>& windows);
// The switcher's groups of windows already in launcher order.
std::vector<WindowLauncherGroup> windowLauncherGroups(const std::vector<WindowInfo>& windows);

std::vector<WindowInfo> orderedLauncherWindows(std::vector<WindowInfo> windows);
std::vector<AppInfo> orderedLauncherApps(std::vector<AppInfo> apps);

// Row keys: two records with the same key are the same row.
std::string windowLauncherKey(const WindowInfo& window);
std::string appLauncherKey(const AppInfo& app);

namespace launcher_sort_detail {
// Runs this short are sorted by insertion before merging.
inline constexpr std::size_t kInsertionRun = 8;

template <class T, class Precedes>
void insertionSort(std::vector<T>& list, std::size_t begin, std::size_t end, Precedes& precedes) {
  for (std::size_t i = begin + 1; i < end; ++i) {
    T moving = std::move(list[i]);
    std::size_t j = i;
    // Moves left only past entries it strictly precedes: stable.
    while (j > begin && precedes(moving, list[j - 1])) {
      list[j] = std::move(list[j - 1]);
      --j;
    }
    list[j] = std::move(moving);
  }
}

template <class T, class Precedes>
void merge(std::vector<T>& from, std::vector<T>& to, std::size_t begin, std::size_t middle, std::size_t end,
           Precedes& precedes) {
  std::size_t left = begin, right = middle, out = begin;
  while (left < middle && right < end) {
    // The right entry goes first only when it strictly precedes: stable.
    if (precedes(from[right], from[left])) {
      to[out++] = std::move(from[right++]);
    } else {
      to[out++] = std::move(from[left++]);
    }
  }
  while (left < middle) to[out++] = std::move(from[left++]);
  while (right < end) to[out++] = std::move(from[right++]);
}
}  // namespace launcher_sort_detail

// A stable merge sort with insertion passes on short runs. Every index stays
// within the list whatever `precedes` answers, and each entry is moved, never
// copied or dropped, so the result is a permutation of the input even for an
// order that is not transitive.
template <class T, class Precedes>
std::vector<T> launcherStableSorted(std::vector<T> list, Precedes precedes) {
  namespace d = launcher_sort_detail;
  const std::size_t size = list.size();
  for (std::size_t begin = 0; begin < size; begin += d::kInsertionRun) {
    d::insertionSort(list, begin, std::min(size, begin + d::kInsertionRun), precedes);
  }
  if (size <= d::kInsertionRun) return list;
  std::vector<T> other(size);
  std::vector<T>* from = &list;
  std::vector<T>* to = &other;
  for (std::size_t width = d::kInsertionRun; width < size; width *= 2) {
    for (std::size_t begin = 0; begin < size; begin += 2 * width) {
      const std::size_t middle = std::min(size, begin + width);
      const std::size_t end = std::min(size, begin + 2 * width);
      d::merge(*from, *to, begin, middle, end, precedes);
    }
    std::swap(from, to);
  }
  return std::move(*from);
}

}  // namespace vantrel
