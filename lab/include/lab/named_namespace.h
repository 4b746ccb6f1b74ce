// The guard of the simulators (devsim, unitsim): they answer or send the system's traffic only
// inside a network namespace made for them.
#pragma once

namespace lab {

// True when this process runs in a named network namespace (one of /run/netns, as made by
// "ip netns add", by the test lab and by the demos). The machine's own namespace, or one that
// cannot be identified, is never one of them.
bool inNamedNamespace();

}  // namespace lab
