#pragma once
// Remote actions named by text, one per line ("<action> <argument>"): what
// the controller window mode runs from VANTREL_CONTROLLER_ACTIONS until its
// screens call the same model operations themselves.

#include <asio/awaitable.hpp>
#include <string>

namespace vantrel {

class VantrelAppModel;
class PhoneAudioRecorderPanel;

// Runs one line's action to its end; false when the action is unknown or its
// argument does not read.
asio::awaitable<bool> runScriptedAction(VantrelAppModel& model, PhoneAudioRecorderPanel& audioPanel, std::string line);

}  // namespace vantrel
