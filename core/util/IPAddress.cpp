#include "core/util/IPAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

namespace vantrel {

bool isIPv4Address(std::string_view text) {
  std::string copy(text);  // inet_pton needs a terminated string
  in_addr address{};
  return inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

bool isIPv6Address(std::string_view text) {
  std::string copy(text);
  in6_addr address{};
  return inet_pton(AF_INET6, copy.c_str(), &address) == 1;
}

}  // namespace vantrel
