#pragma once

#include "scenario.hpp"

namespace orvante::testing::webview2 {

// The `sample` step: what the process holds now, measured from inside it (the double is loaded
// in the program's process), for a long run to tell growth from noise.
void sample_step(const Step& step);

} // namespace orvante::testing::webview2
