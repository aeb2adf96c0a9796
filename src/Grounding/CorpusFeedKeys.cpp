/*
 * Builds the pinned key set from two build macros and refuses to compile without them.
 */
#include "Grounding/CorpusFeedKeys.h"

#if !defined(QUELVARIS_FEED_KEY_ID) || !defined(QUELVARIS_FEED_PUBLIC_KEY)
#error "QUELVARIS_FEED_KEY_ID and QUELVARIS_FEED_PUBLIC_KEY are set by the build"
#endif

namespace quelvaris {

// A single-entry map built once, on first call.
const CorpusFeedKeys& CorpusFeedKeys::pinned() {
  static const CorpusFeedKeys keys{{{QUELVARIS_FEED_KEY_ID, QUELVARIS_FEED_PUBLIC_KEY}}};
  return keys;
}

}  // namespace quelvaris
