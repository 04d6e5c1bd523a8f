// The moments between the steps of an update install at which a test may
// act, so that what it does there happens at a known point of the install
// rather than by chance.
#ifndef PONTIS_SRC_SERVICE_INSTALLSTAGES_H_
#define PONTIS_SRC_SERVICE_INSTALLSTAGES_H_

#include <chrono>
#include <functional>
#include <string>

#include "pontis_export.h"

namespace pontis {

enum class InstallStage {
  kWaiting,   // another install into the same bundle, by this user, holds it: this one waits
  kChecked,   // the package's signature is the maker's; nothing of it is written yet
  kStaging,   // |entry| is about to be written beside its destination
  kRenaming,  // |entry| is about to be renamed into place
  kRenamed,   // |entry| has been renamed into place
  kRunning,   // the update script is written and about to run
};

using InstallObserver = std::function<void(InstallStage stage, const std::string& entry)>;

// The observer is called on the installing thread, with the install lock
// held; an empty one (the default) is not called.
PONTIS_EXPORT void SetInstallObserverForTesting(InstallObserver observer);

// How long an install waits for another install of the user into the same
// bundle before it gives up (a few minutes unless set); zero or less puts
// the default back.
PONTIS_EXPORT void SetInstallLockWaitForTesting(std::chrono::milliseconds wait);

}  // namespace pontis

#endif  // PONTIS_SRC_SERVICE_INSTALLSTAGES_H_
