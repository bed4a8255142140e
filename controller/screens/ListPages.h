#pragma once
// Paging for a long list a screen shows a page at a time: which rows a page
// holds, whether there is a page before and after it, and the line that
// says where the person is. The page asked for is clamped to the list, so a
// list that shrank under the person shows its last page rather than none.

#include <cstddef>
#include <string>

namespace vantrel {

struct ListPage {
  // Clamped: 0 for an empty list.
  std::size_t index = 0;
  std::size_t first = 0;
  // Rows on this page.
  std::size_t count = 0;
  std::size_t total = 0;
  bool hasPrevious = false;
  bool hasNext = false;
  // "9–16 of 100"; empty while the whole list fits on one page.
  std::string positionText;
  friend bool operator==(const ListPage&, const ListPage&) = default;
};

// `pageSize` 0 counts as 1.
ListPage listPage(std::size_t total, std::size_t pageSize, std::size_t requested);

}  // namespace vantrel
