// Accessibility of the custom-painted controls: screen readers and accessibility tools see a
// CHyperLink as a link (its text as name, its URL as value, enabled/focus state, a press
// action), a CTipLabel as a static text with its text, a CDibStatic as a graphic. The controls
// install this themselves when the first of them is made.
#pragma once

namespace controls {

// Installs the accessibility factory for the controls (once per process; later calls do
// nothing).
void installAccessibility();

}  // namespace controls
