#include "core/services/HttpTransport.h"

#include "core/util/Text.h"

namespace vantrel {

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (asciiEqualsIgnoringCase(h.name, name)) return &h.value;
  }
  return nullptr;
}

}  // namespace vantrel
