#pragma once
// A general app profile for the profile screens' tests (the built-in list
// holds only the Codex one), and a log of the commands a model sends.

#include <chrono>
#include <string>
#include <vector>

#include "controller/model/ModelTypes.h"
#include "controller/model/VantrelAppModel.h"
#include "core/concurrency/ManualClock.h"
#include "tests/controller/ControllerHarness.h"

namespace vantrel::test {

inline AppProfile notesAppProfile() {
  AppProfile profile;
  profile.id = "notes";
  profile.displayName = "Notes Desk";
  profile.shortName = "Notes";
  profile.appName = "Notes";
  profile.bundleIdentifiers = {"org.example.notes"};
  profile.systemImage = "square.grid.2x2";
  profile.accentName = "green";
  profile.independentNotice = "Independent control profile for your installed Mac app.";
  profile.profileTemplate = AppProfile::Template::generic;
  return profile;
}

// Each command as one line: milliseconds since `start`, its type, then its
// key and text quoted and its modifiers. `start` may be moved on later.
inline void recordCommands(VantrelAppModel& model, const ManualClock& clock, const ManualClock::Instant& start,
                           std::vector<std::string>& sent) {
  model.sessions().commandTap = [&clock, &start, &sent](const std::string& type, const JSONObject& payload,
                                                        const std::string&, bool, int) {
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    std::string line = std::to_string(at) + " " + type;
    for (const char* key : {"key", "text"}) {
      if (auto found = payload.find(key); found != payload.end()) line += " '" + *found->second.asString() + "'";
    }
    if (auto mods = payload.find("modifiers"); mods != payload.end()) {
      line += " [";
      for (const auto& m : *mods->second.asArray()) line += *m.asString();
      line += "]";
    }
    sent.push_back(line);
  };
}

// A model on the manual clock whose commands are logged.
class LoggedProfileModel {
 protected:
  LoggedProfileModel() : model_(h_.make()), start_(h_.clock().now()) {
    recordCommands(model_, h_.clock(), start_, sent_);
  }
  // Moves the clock on in 10 ms steps.
  void runFor(std::chrono::milliseconds total) {
    for (std::chrono::milliseconds t{0}; t < total; t += std::chrono::milliseconds(10)) {
      h_.advance(std::chrono::milliseconds(10));
    }
  }

  ControllerHarness h_;
  VantrelAppModel& model_;
  ManualClock::Instant start_;
  std::vector<std::string> sent_;
};

}  // namespace vantrel::test
