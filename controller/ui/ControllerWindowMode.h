#pragma once
// The controller window mode of the shipped program (--show-controller-window):
// until its screens exist it builds the controller model through the one
// assembly, bootstraps it, takes setup links given on the command line, and
// reports what the model finds as status lines on standard output.

#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/MainExecutor.h"
#include "core/storage/TokenStore.h"

class QObject;

namespace vantrel {

class Runtimes;

// Runs inside an existing Qt application until it quits; returns its exit code.
// `tokenStore` is the one the host agent of this user keeps (the file store
// first): a keyring that is not reachable must not stand in for it.
// `updateBanners`, given, show above the window's content.
int runControllerWindowMode(Runtimes& runtimes, const std::vector<std::string>& urls,
                            std::shared_ptr<TokenStore> tokenStore, QObject* updateBanners = nullptr);

}  // namespace vantrel
