#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/local/WebConsolePage.h"
#include "tests/support/MissingService.h"

namespace vantrel {
namespace {

TEST(WebConsolePageTest, PageAndIconAreBuiltIn) {
  std::string_view page = webConsolePage();
  EXPECT_TRUE(page.starts_with("<!doctype html>"));
  EXPECT_NE(page.find("<title>Vantrel</title>"), std::string_view::npos);
  EXPECT_NE(page.find("vantrel.webConsole.profile.v1"), std::string_view::npos);
  // Everything is inline: no external script or style the policy would block.
  EXPECT_EQ(page.find("<script src"), std::string_view::npos);
  EXPECT_EQ(page.find("<link rel=\"stylesheet\""), std::string_view::npos);

  std::string_view icon = webConsoleIcon();
  EXPECT_TRUE(icon.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"));
  EXPECT_TRUE(icon.ends_with("</svg>"));
}

// The page's script must at least parse; a syntax error would leave the
// console dead in every browser.
TEST(WebConsolePageTest, ScriptParses) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) VANTREL_SKIP_MISSING_SERVICE("node is not installed");
  std::string page(webConsolePage());
  auto open = page.find("<script>");
  auto close = page.find("</script>");
  ASSERT_NE(open, std::string::npos);
  ASSERT_NE(close, std::string::npos);
  auto path = std::filesystem::temp_directory_path() / ("vantrel-console-" + std::to_string(getpid()) + ".js");
  {
    std::ofstream out(path);
    out << page.substr(open + 8, close - open - 8);
  }
  std::string command = "node --check '" + path.string() + "' 2>&1";
  int status = std::system(command.c_str());
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace vantrel
