#include "core/api/HostedAPIAddress.h"

#include <gtest/gtest.h>

#include <map>

namespace vantrel {
namespace {

struct AddressRow {
  std::optional<std::string> configured;  // VANTREL_API_URL; absent: unset
  std::string expected;
};

// Both the host agent and the controller read the variable through this one
// resolver, so they never disagree about where the hosted API is.
const AddressRow kRows[] = {
    {std::nullopt, "https://api.vantrel.app"},
    {"", "https://api.vantrel.app"},
    {"  \n", "https://api.vantrel.app"},
    {"https://staging.example.test", "https://staging.example.test"},
    {"http://127.0.0.1:8080/api/", "http://127.0.0.1:8080/api/"},
    {"HTTPS://Staging.example.test", "HTTPS://Staging.example.test"},  // kept as given
    {"https://", "https://api.vantrel.app"},                           // empty host
    {"http:///path", "https://api.vantrel.app"},                       // empty host
    {"https:relative", "https://api.vantrel.app"},                     // no authority
    {"ftp://files.example.test", "https://api.vantrel.app"},
    {"not a url", "https://api.vantrel.app"},
    {" https://staging.example.test", "https://api.vantrel.app"},  // not trimmed: not a URL
    {"https://host:99999", "https://api.vantrel.app"},             // bad port
};

TEST(HostedAPIAddressTest, ConfiguredAddressOrTheHostedEndpoint) {
  for (const auto& row : kRows) {
    const std::string label = row.configured.value_or("(unset)");
    EXPECT_EQ(hostedAPIBaseURL(row.configured), row.expected) << '"' << label << '"';
    std::map<std::string, std::string, std::less<>> variables;
    if (row.configured) variables["VANTREL_API_URL"] = *row.configured;
    EXPECT_EQ(hostedAPIBaseURL(environmentFrom(std::move(variables))), row.expected) << '"' << label << '"';
  }
}

}  // namespace
}  // namespace vantrel
