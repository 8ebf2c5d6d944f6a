#pragma once

namespace orvante::testing::webview2 {

// Takes the program's imports of SetTimer and GetTickCount64: the program's clock, which a
// `clock` step makes run faster than the wall's, so that bounds of minutes pass in a moment.
void model_program_clock();

// From now on the program's clock runs `rate` times as fast as the wall's (1: the wall's). A
// timer already set keeps its time; those set from now on run at the new rate.
void set_program_clock_rate(unsigned rate);

unsigned program_clock_rate();

} // namespace orvante::testing::webview2
