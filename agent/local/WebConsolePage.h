#pragma once
// The web console page and its icon, built into the agent.

#include <string_view>

namespace vantrel {

std::string_view webConsolePage();
std::string_view webConsoleIcon();

}  // namespace vantrel
