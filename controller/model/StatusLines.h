#pragma once
// The controller's state as lines on stdout, for whoever drives the program:
// hosts found, the session, the status line, the video, commands, the
// security audit, readiness and the account. Every text that came from
// outside is escaped (names quoted), so no host can end a line, forge
// another or drive the terminal; a change of the host list prints only the
// rows that changed. Main actor only.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class VantrelAppModel;

class ControllerStatusLines {
 public:
  // The lines a change of the model property `key` prints; none for a
  // property not reported.
  std::vector<std::string> linesFor(std::string_view key, VantrelAppModel& model);

 private:
  // Each listed host's row as last printed, by id.
  std::map<std::string, std::string, std::less<>> hostRows_;
};

}  // namespace vantrel
