#pragma once
// A general app profile for the profile screens' tests: the built-in list
// holds only the Codex one.

#include "controller/model/ModelTypes.h"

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

}  // namespace vantrel::test
