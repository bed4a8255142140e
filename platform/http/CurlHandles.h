#pragma once
// Owners of libcurl handles. Private to platform/http: only .cpp files include
// this header, so curl.h never reaches the rest of the tree.

#include <curl/curl.h>

#include <memory>

namespace vantrel::curl {

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using EasyPtr = std::unique_ptr<CURL, EasyCleanup>;
using MultiPtr = std::unique_ptr<CURLM, MultiCleanup>;
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

// Appends one line; curl_slist_append returns a new head (or null on failure,
// leaving the old list intact).
inline bool append(SlistPtr& list, const char* line) {
  curl_slist* head = curl_slist_append(list.get(), line);
  if (!head) return false;
  (void)list.release();
  list.reset(head);
  return true;
}

}  // namespace vantrel::curl
