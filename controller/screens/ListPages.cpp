#include "controller/screens/ListPages.h"

#include <algorithm>

namespace vantrel {

ListPage listPage(std::size_t total, std::size_t pageSize, std::size_t requested) {
  pageSize = std::max<std::size_t>(pageSize, 1);
  ListPage page;
  page.total = total;
  const std::size_t pages = total == 0 ? 1 : (total + pageSize - 1) / pageSize;
  page.index = std::min(requested, pages - 1);
  page.first = page.index * pageSize;
  page.count = std::min(pageSize, total - std::min(total, page.first));
  page.hasPrevious = page.index > 0;
  page.hasNext = page.index + 1 < pages;
  if (pages > 1) {
    page.positionText = std::to_string(page.first + 1) + "\u2013" + std::to_string(page.first + page.count) + " of " +
                        std::to_string(total);
  }
  return page;
}

}  // namespace vantrel
