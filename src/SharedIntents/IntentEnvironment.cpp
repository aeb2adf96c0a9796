/*
 * Fills the production environment from the shared container, shared secret and notification
 * helpers; the clock and calendar keep their member defaults.
 */
#include "SharedIntents/IntentEnvironment.h"

#include "Detection/DistributedNotification.h"
#include "Detection/SharedContainer.h"
#include "Detection/SharedSecret.h"

namespace quelvaris {

IntentEnvironment IntentEnvironment::system() {
  IntentEnvironment environment;
  environment.container = SharedContainer::url();
  environment.keyFile = SharedSecret::defaultKeyFile();
  environment.notificationFolder = DistributedNotification::folder();
  return environment;
}

}  // namespace quelvaris
