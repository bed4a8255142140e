#pragma once
// Drives the running agent's tray menu as its owner would, through the
// control FIFO of VANTREL_STATUS_MENU_CONTROL: describe, choose, answer,
// the open alerts, where the set-up window's buttons are, and the
// controller window's named items.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

namespace vantrel::test {

class StatusMenuDriver {
 public:
  // Makes the FIFO (0600); give environmentEntry() to the agent, then attach().
  explicit StatusMenuDriver(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0) << fifo_;
  }
  ~StatusMenuDriver() {
    if (writer_ >= 0) ::close(writer_);
  }
  StatusMenuDriver(const StatusMenuDriver&) = delete;
  StatusMenuDriver& operator=(const StatusMenuDriver&) = delete;

  std::string environmentEntry() const { return "VANTREL_STATUS_MENU_CONTROL=" + fifo_.string(); }

  // Once the agent said it reads the FIFO; false when it never did.
  bool attach(ChildProcess& agent) {
    agent_ = &agent;
    if (!agent.waitForOutput("VANTREL_STATUS_MENU_CONTROL ready")) return false;
    writer_ = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
    return writer_ >= 0;
  }

  void command(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The menu's rows as the agent describes them now.
  std::vector<std::string> menu() { return answer("describe", "VANTREL_STATUS_MENU"); }

  // The status window's texts as its view-model holds them now, by their
  // name ("label stateBadge", "button emergencyStop", "permissionSetupPanel").
  std::map<std::string, std::string> window() {
    std::map<std::string, std::string> texts;
    for (const std::string& row : answer("window", "VANTREL_STATUS_WINDOW")) {
      const std::size_t colon = row.find(": ");
      if (colon != std::string::npos) texts[row.substr(0, colon)] = row.substr(colon + 2);
    }
    return texts;
  }

  // The private-mesh set-up window's buttons by title, with their centres
  // in window coordinates; empty while no set-up window shows.
  std::map<std::string, std::pair<int, int>> setupButtons() {
    return buttonCentres("setup", "VANTREL_PRIVATE_MESH_SETUP");
  }

  // The status window's buttons within its visible part, by action, with
  // their centres in window coordinates.
  std::map<std::string, std::pair<int, int>> statusWindowButtons() {
    return buttonCentres("windowButtons", "VANTREL_STATUS_WINDOW_BUTTONS");
  }

  // One named item of the controller window, as the agent describes it.
  struct SceneItem {
    std::string name;
    int x = 0, y = 0, width = 0, height = 0;
    bool enabled = false;
    std::string text;
    std::pair<int, int> centre() const { return {x + width / 2, y + height / 2}; }
  };
  // The controller window's named items now, in drawing order; empty while
  // the window was never shown.
  std::vector<SceneItem> controllerScene() {
    // A name may hold spaces ("Zoom In") or be empty (a text without one):
    // the rectangle and state after it mark where it ends.
    static const std::regex kRow("^(.*?) ?(-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (-?[0-9]+) (enabled|disabled) ?(.*)$");
    std::vector<SceneItem> items;
    for (const std::string& row : answer("controller", "VANTREL_CONTROLLER_SCENE")) {
      std::smatch match;
      if (!std::regex_match(row, match, kRow)) continue;
      SceneItem item;
      item.name = match[1].str();
      item.x = std::stoi(match[2].str());
      item.y = std::stoi(match[3].str());
      item.width = std::stoi(match[4].str());
      item.height = std::stoi(match[5].str());
      item.enabled = match[6].str() == "enabled";
      item.text = match[7].str();
      items.push_back(std::move(item));
    }
    return items;
  }

  // The open alerts, oldest first, as "title | message".
  std::vector<std::string> alerts() { return answer("alerts", "VANTREL_STATUS_ALERTS"); }

  // The first enabled submenu row starting with `start`, without its indent.
  std::optional<std::string> entry(const std::string& start) {
    for (const std::string& row : menu()) {
      if (row.starts_with("  " + start)) return row.substr(2);
    }
    return std::nullopt;
  }

  // Chooses the first entry starting with `start` once the menu lists it;
  // false when it did not within `timeout`.
  bool chooseWhenListed(const std::string& start, std::chrono::milliseconds timeout) {
    std::optional<std::string> found;
    if (!waitUntil(
            "the menu's " + start + "entry", [&] { return (found = entry(start)).has_value(); }, timeout)) {
      return false;
    }
    choose(*found);
    return true;
  }

  // The code of the menu's row "Local Pairing Code: 12345678"; empty when
  // none shows.
  std::string localPairingCode() {
    std::smatch match;
    for (const std::string& row : menu()) {
      if (std::regex_search(row, match, std::regex("Local Pairing Code: ([0-9]{8})"))) return match[1].str();
    }
    return {};
  }

  bool hasRow(const std::string& text) {
    for (const std::string& row : menu()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }

  void choose(const std::string& title) {
    command("choose " + title);
    ASSERT_TRUE(agent_->waitForOutput("VANTREL_STATUS_MENU_CHOSEN " + title)) << agent_->output();
  }

  // Chooses button `button` of the oldest open alert titled `title` (any
  // alert when it is empty).
  void answer(int button, const std::string& title = {}) {
    command("answer " + std::to_string(button) + (title.empty() ? "" : " " + title));
  }

 private:
  // Rows "button <name>: <x> <y>" of the answer to `verb`, by name.
  std::map<std::string, std::pair<int, int>> buttonCentres(const std::string& verb, const std::string& marker) {
    std::map<std::string, std::pair<int, int>> buttons;
    for (const std::string& row : answer(verb, marker)) {
      const std::size_t colon = row.rfind(": ");
      if (!row.starts_with("button ") || colon == std::string::npos) continue;
      std::istringstream centre(row.substr(colon + 2));
      int x = 0, y = 0;
      if (centre >> x >> y) buttons[row.substr(7, colon - 7)] = {x, y};
    }
    return buttons;
  }

  // The lines of the agent's answer to `verb`, between its tagged markers.
  std::vector<std::string> answer(const std::string& verb, const std::string& marker) {
    const std::string tag = std::to_string(++describes_);
    command(verb + " " + tag);
    const std::string end = marker + "_END " + tag + "\n";
    EXPECT_TRUE(agent_->waitForOutput(end)) << agent_->output();
    const std::string& out = agent_->output();
    const std::string begin = marker + "_BEGIN " + tag + "\n";
    const std::size_t from = out.find(begin);
    const std::size_t to = out.find(end);
    std::vector<std::string> rows;
    if (from == std::string::npos || to == std::string::npos) return rows;
    std::istringstream lines(out.substr(from + begin.size(), to - from - begin.size()));
    const std::string prefix = marker + " | ";
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(prefix)) rows.push_back(line.substr(prefix.size()));
    }
    return rows;
  }

  std::filesystem::path fifo_;
  ChildProcess* agent_ = nullptr;
  int writer_ = -1;
  int describes_ = 0;
};

}  // namespace vantrel::test
