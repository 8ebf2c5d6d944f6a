// The program's own rendering choice for the bare window, so both draw the same way.
#include "shell/gtk/rendering.hpp"

extern "C" int orvante_bench_prepare_rendering(void);

extern "C" int orvante_bench_prepare_rendering(void) {
    using orvante::shell::gtk::RenderingPath;
    return orvante::shell::gtk::prepare_rendering() == RenderingPath::software ? 1 : 0;
}
